#include "hostops/shim/testsupport/shimTestRenderOps.h"

#include "hostops/shim/shim3d.h"
#include "renderers/testsupport/spyRenderOps.h"

QELRenderOps ShimTestRenderOps_Table(void)
{
   QELRenderOps t = SpyRenderOps::Table();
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
   return t;
}
