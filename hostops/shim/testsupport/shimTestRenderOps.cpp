/*
 * Builds a render-ops table in two layers: a copy of the spy table comes first, then a fixed list
 * of its slots is overwritten with Shim3D entry points. A call through an overwritten slot runs
 * Shim3D code, while a call through a slot not assigned here still reaches the spy. The order
 * matters, because taking the spy copy last would wipe out the Shim3D entries.
 */
#include "hostops/shim/testsupport/shimTestRenderOps.h"

#include "hostops/shim/shim3d.h"
#include "renderers/testsupport/spyRenderOps.h"

// Returns the table by value, so a caller can change single slots in its own copy without
// affecting a later call.
QELRenderOps ShimTestRenderOps_Table(void)
{
   // Starting from the spy table means that a slot added to QELRenderOps later keeps the spy's
   // entry until a line is added below.
   QELRenderOps t = SpyRenderOps::Table();
   // Define and destroy are replaced as a pair, here and for the shaders, contexts, views, layouts
   // and states below, so one implementation sees both ends of an object's life.
   t.DefineSurface = Shim3D_DefineSurface;
   t.DestroySurface = Shim3D_DestroySurface;
   t.StretchBlt = Shim3D_StretchBlt;
   t.UploadSysMemToSurfaceMS = Shim3D_UploadSysMemToSurfaceMS;
   t.DownloadSurfaceToSysMemMS = Shim3D_DownloadSurfaceToSysMemMS;
   t.VideoBlt = Shim3D_VideoBlt;
   t.ClearVideoBox = Shim3D_ClearVideoBox;
   t.BasicColorFill = Shim3D_BasicColorFill;
   t.LogicOpsColorFill = Shim3D_LogicOpsColorFill;
   t.DrawPrimitives = Shim3D_DrawPrimitives;
   t.Clear = Shim3D_Clear;
   t.DXDraw = Shim3D_DXDraw;
   t.DXDrawIndexed = Shim3D_DXDrawIndexed;
   t.DXDrawInstanced = Shim3D_DXDrawInstanced;
   t.DXDrawInstancedIndirect = Shim3D_DXDrawInstancedIndirect;
   t.DXDrawIndexedInstanced = Shim3D_DXDrawIndexedInstanced;
   t.DXDrawIndexedInstancedIndirect = Shim3D_DXDrawIndexedInstancedIndirect;
   t.DXDrawAuto = Shim3D_DXDrawAuto;
   t.DXDispatch = Shim3D_DXDispatch;
   t.DXDispatchIndirect = Shim3D_DXDispatchIndirect;
   t.DXClearRenderTargetView = Shim3D_DXClearRenderTargetView;
   t.DXClearRenderTargetViewBox = Shim3D_DXClearRenderTargetViewBox;
   t.DXClearDepthStencilView = Shim3D_DXClearDepthStencilView;
   t.DXClearUAViewUint = Shim3D_DXClearUAViewUint;
   t.DXClearUAViewFloat = Shim3D_DXClearUAViewFloat;
   t.DXClearUAViewBox = Shim3D_DXClearUAViewBox;
   t.DXSetStructureCount = Shim3D_DXSetStructureCount;
   t.DXCopyStructureCount = Shim3D_DXCopyStructureCount;
   t.DXReadbackStructureCount = Shim3D_DXReadbackStructureCount;
   t.DXPredCopyRegion = Shim3D_DXPredCopyRegion;
   t.DXPredCopy = Shim3D_DXPredCopy;
   t.DXPredConvertRegion = Shim3D_DXPredConvertRegion;
   t.DXPredConvert = Shim3D_DXPredConvert;
   t.DXPredResolveCopy = Shim3D_DXPredResolveCopy;
   t.DXPresentBlt = Shim3D_DXPresentBlt;
   t.DXGenMips = Shim3D_DXGenMips;
   t.DXTransferFromBuffer = Shim3D_DXTransferFromBuffer;
   t.DXPredTransferFromBuffer = Shim3D_DXPredTransferFromBuffer;
   // The DX shader calls have slots of their own, so replacing this pair alone would leave
   // DXDefineShader and DXDestroyShader with the spy.
   t.DefineShader = Shim3D_DefineShader;
   t.DestroyShader = Shim3D_DestroyShader;
   t.DXDefineShader = Shim3D_DXDefineShader;
   t.DXDestroyShader = Shim3D_DXDestroyShader;
   t.DefineContext = Shim3D_DefineContext;
   t.DestroyContext = Shim3D_DestroyContext;
   t.DXDefineShaderResourceView = Shim3D_DXDefineShaderResourceView;
   t.DXDestroyShaderResourceView = Shim3D_DXDestroyShaderResourceView;
   t.DXDefineRenderTargetView = Shim3D_DXDefineRenderTargetView;
   t.DXDestroyRenderTargetView = Shim3D_DXDestroyRenderTargetView;
   t.DXDefineDepthStencilView = Shim3D_DXDefineDepthStencilView;
   t.DXDestroyDepthStencilView = Shim3D_DXDestroyDepthStencilView;
   t.DXDefineUAView = Shim3D_DXDefineUAView;
   t.DXDestroyUAView = Shim3D_DXDestroyUAView;
   t.DXDefineElementLayout = Shim3D_DXDefineElementLayout;
   t.DXDestroyElementLayout = Shim3D_DXDestroyElementLayout;
   t.DXDefineBlendState = Shim3D_DXDefineBlendState;
   t.DXDestroyBlendState = Shim3D_DXDestroyBlendState;
   t.DXDefineDepthStencilState = Shim3D_DXDefineDepthStencilState;
   t.DXDestroyDepthStencilState = Shim3D_DXDestroyDepthStencilState;
   t.DXDefineRasterizerState = Shim3D_DXDefineRasterizerState;
   t.DXDestroyRasterizerState = Shim3D_DXDestroyRasterizerState;
   t.DXDefineSamplerState = Shim3D_DXDefineSamplerState;
   t.DXDestroySamplerState = Shim3D_DXDestroySamplerState;
   t.DXDefineStreamOutput = Shim3D_DXDefineStreamOutput;
   t.DXDestroyStreamOutput = Shim3D_DXDestroyStreamOutput;
   // Nothing is installed here; the table has no effect until the caller passes it on.
   return t;
}
