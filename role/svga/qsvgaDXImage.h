// Saving and restoring a DX context's bindings through the published context
// image (public/qelDXContextImage.h), the shader-interface image, and the
// check that repairs a context read from an image.
#pragma once

#include "public/qelDXContextImage.h"

struct SVGADXContext;

// Stages 4 to 6 are written unbound, and the UA entries past the number of UA
// slots the usable capabilities support as -1, unless the usable
// capabilities' second device word has bit 10.
void SVGADX_ContextToImage(const SVGADXContext *context, QELDXContextImage *image);
// Copies the image's bindings into the context and resolves the renderer
// side from the objects that exist now (-1 for those that do not); constant
// buffers are left for the next preparation to resolve.
void SVGADX_ContextFromImage(SVGADXContext *context, const QELDXContextImage *image);
// Repairs what is out of range in a context read from an image (each repair
// counts SVGA_ErrorDriver; any repair resets the context's validity, marks
// and dirty record). True when nothing needed repair.
bool SVGADX_ValidateContextState(SVGADXContext *context);

// The UA slots the usable capabilities support.
uint32_t SVGADX_SupportedUAViews(void);

// With the shader-model-5 word bit only; writing zeroes the image first.
void SVGADX_InterfacesToImage(const SVGADXContext *context, QELDXInterfaceImage *image);
void SVGADX_InterfacesFromImage(SVGADXContext *context, const QELDXInterfaceImage *image);
void SVGADX_ClearInterfaceImage(QELDXInterfaceImage *image);
