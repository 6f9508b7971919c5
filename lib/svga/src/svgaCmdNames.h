// Names of the FIFO commands: the 2D command ids and names, 3D commands 1040..1303.
#pragma once

#include <cstdint>

// Supplies the command ids and names that SVGACmdUtil_CommandName looks up. The two groups are
// stored differently: the 2D ids have gaps, so a row carries its id, while the 3D ids run without
// a gap from SVGA_CMD_3D_FIRST, so the position alone gives the id. One macro list feeds both the
// 2D enum and the 2D rows, which keeps the two in step. Checks at compile time hold the row counts
// and the order of the 2D ids, so a lost row stops the build instead of quietly shifting names.
struct SVGACmdName {
   // Compared for equality with the wanted id. It isn't the row's position: id 14, for example,
   // sits in row 3.
   uint32_t id;
   // Points at a string literal, so it stays valid for the whole run and must not be freed. The
   // text can differ from the enumerator: SVGA_CMD_NOP shows as "Nop_2D", which keeps it apart
   // from the "Nop" of 3D command 1119.
   const char *name;
};

// The 2D command ids: X(id, name, display name), the one source of the enum
// (SVGA_CMD_<name>) and the name rows.
#define SVGA_CMDS_2D(X) \
   X(0, INVALID_CMD, "InvalidCmd") \
   X(1, UPDATE, "Update") \
   X(3, RECT_COPY, "RectCopy") \
   X(14, RECT_ROP_COPY, "RectRopCopy") \
   X(19, DEFINE_CURSOR, "DefineCursor") \
   X(22, DEFINE_ALPHA_CURSOR, "DefineAlphaCursor") \
   X(25, UPDATE_VERBOSE, "UpdateVerbose") \
   X(29, FRONT_ROP_FILL, "FrontRopFill") \
   X(30, FENCE, "Fence") \
   X(33, ESCAPE, "Escape") \
   X(34, DEFINE_SCREEN, "DefineScreen") \
   X(35, DESTROY_SCREEN, "DestroyScreen") \
   X(36, DEFINE_GMRFB, "DefineGMRFB") \
   X(37, BLIT_GMRFB_TO_SCREEN, "BlitGMRFBToScreen") \
   X(38, BLIT_SCREEN_TO_GMRFB, "BlitScreenToGMRFB") \
   X(39, ANNOTATION_FILL, "AnnotationFill") \
   X(40, ANNOTATION_COPY, "AnnotationCopy") \
   X(41, DEFINE_GMR2, "DefineGMR2") \
   X(42, REMAP_GMR2, "RemapGMR2") \
   X(43, DEAD, "Dead") \
   X(44, DEAD2, "Dead2") \
   X(45, NOP, "Nop_2D") \
   X(46, NOP_ERROR, "NopError_2D")

// The fixed uint32_t base lets the ids be compared with raw command words without a change of
// sign. The enum is unscoped, so its names land directly in the including scope, and only the
// SVGA_CMD_ prefix keeps short ones such as DEAD or FENCE from clashing there.
enum SVGACmd2DId : uint32_t {
// Pastes the prefix onto the second argument and drops the text, so X(14, RECT_ROP_COPY,
// "RectRopCopy") becomes SVGA_CMD_RECT_ROP_COPY = 14. The value is written out for each
// enumerator, so a gap or a new row can't renumber the ones after it.
#define SVGA_CMD_2D_ENUM(id, name, text) SVGA_CMD_##name = id,
   SVGA_CMDS_2D(SVGA_CMD_2D_ENUM)
#undef SVGA_CMD_2D_ENUM
};

// Here the same list keeps the id and the text and drops the enumerator name, so the row for 14
// becomes {14, "RectRopCopy"}. As an inline variable the table is a single object shared by the
// source files that include this header.
inline constexpr SVGACmdName SVGACmd2DNames[] = {
#define SVGA_CMD_2D_ROW(id, name, text) {id, text},
   SVGA_CMDS_2D(SVGA_CMD_2D_ROW)
#undef SVGA_CMD_2D_ROW
};
// Written by hand and not derived from the list, so that the check below compares two independent
// numbers. Adding or removing a 2D command means changing it as well.
inline constexpr uint32_t SVGA_CMD_2D_COUNT = 23;
static_assert(sizeof(SVGACmd2DNames) / sizeof(SVGACmd2DNames[0]) == SVGA_CMD_2D_COUNT);
// The lambda runs during compilation and compares neighbouring rows. Because >= also rejects equal
// ids, passing it proves that the ids rise strictly and none occurs twice, so the first match of a
// scan is the only one.
static_assert([] {
   // Starts at 1 because row i is compared with row i - 1; starting at 0 would index before the
   // table.
   for (uint32_t i = 1; i < SVGA_CMD_2D_COUNT; i++) {
      if (SVGACmd2DNames[i - 1].id >= SVGACmd2DNames[i].id) {
         return false;
      }
   }
   return true;
}(), "one row per id, in order");

// Id of row 0 in SVGACmd3DNames. Subtracting it gives the row, so 1152 - 1040 = 112 selects
// "DXDraw"; a different value here would shift the whole table against the ids.
inline constexpr uint32_t SVGA_CMD_3D_FIRST = 1040;
// Order is the only link between a name and its id; the trailing numbers are comments that the
// compiler doesn't check. A row put in the middle would rename what follows, so a new command
// belongs at the end. The Dead and Reserved rows must stay for the same reason: Dead4 to Dead11
// hold 1072 to 1079 and so keep "ActivateSurface" on 1080. Texts aren't unique across the two
// tables, as "Dead2" is both 44 and 1084, so a name alone doesn't identify a command.
inline constexpr const char *SVGACmd3DNames[] = {
   "DefineSurface",  // 1040
   "DestroySurface",  // 1041
   "SurfaceCopy",  // 1042
   "SurfaceStretchBlt",  // 1043
   "SurfaceDMA",  // 1044
   "DefineContext",  // 1045
   "DestroyContext",  // 1046
   "SetTransform",  // 1047
   "SetZRange",  // 1048
   "SetRenderState",  // 1049
   "SetRenderTarget",  // 1050
   "SetTextureState",  // 1051
   "SetMaterial",  // 1052
   "SetLightData",  // 1053
   "SetLightEnabled",  // 1054
   "SetViewport",  // 1055
   "SetClipPlane",  // 1056
   "Clear",  // 1057
   "Present",  // 1058
   "DefineShader",  // 1059
   "DestroyShader",  // 1060
   "SetShader",  // 1061
   "SetShaderConst",  // 1062
   "DrawPrimitives",  // 1063
   "SetScissorRect",  // 1064
   "BeginQuery",  // 1065
   "EndQuery",  // 1066
   "WaitForQuery",  // 1067
   "PresentReadback",  // 1068
   "BlitSurfaceToScreen",  // 1069
   "DefineSurface_v2",  // 1070
   "GenerateMipmaps",  // 1071
   "Dead4",  // 1072
   "Dead5",  // 1073
   "Dead6",  // 1074
   "Dead7",  // 1075
   "Dead8",  // 1076
   "Dead9",  // 1077
   "Dead10",  // 1078
   "Dead11",  // 1079
   "ActivateSurface",  // 1080
   "DeactivateSurface",  // 1081
   "ScreenDMA",  // 1082
   "Dead1",  // 1083
   "Dead2",  // 1084
   "Dead12",  // 1085
   "Dead13",  // 1086
   "Dead14",  // 1087
   "Dead15",  // 1088
   "Dead16",  // 1089
   "Dead17",  // 1090
   "SetOTableBase",  // 1091
   "ReadbackOTable",  // 1092
   "DefineGBMob",  // 1093
   "DestroyGBMob",  // 1094
   "Dead3",  // 1095
   "UpdateGBMobMapping",  // 1096
   "DefineGBSurface",  // 1097
   "DestroyGBSurface",  // 1098
   "BindGBSurface",  // 1099
   "CondBindGBSurface",  // 1100
   "UpdateGBImage",  // 1101
   "UpdateGBSurface",  // 1102
   "ReadbackGBImage",  // 1103
   "ReadbackGBSurface",  // 1104
   "InvalidateGBImage",  // 1105
   "InvalidateGBSurface",  // 1106
   "DefineGBContext",  // 1107
   "DestroyGBContext",  // 1108
   "BindGBContext",  // 1109
   "ReadbackGBContext",  // 1110
   "InvalidateGBContext",  // 1111
   "DefineGBShader",  // 1112
   "DestroyGBShader",  // 1113
   "BindGBShader",  // 1114
   "SetOTableBase64",  // 1115
   "BeginGBQuery",  // 1116
   "EndGBQuery",  // 1117
   "WaitForGBQuery",  // 1118
   "Nop",  // 1119
   "EnableGart",  // 1120
   "DisableGart",  // 1121
   "MapMobIntoGart",  // 1122
   "UnmapGartRange",  // 1123
   "DefineGBScreenTarget",  // 1124
   "DestroyGBScreenTarget",  // 1125
   "BindGBScreenTarget",  // 1126
   "UpdateGBScreenTarget",  // 1127
   "ReadbackGBImagePartial",  // 1128
   "InvalidateGBImagePartial",  // 1129
   "SetGBShaderConstsInline",  // 1130
   "GBScreenDMA",  // 1131
   "BindGBSurfaceWithPitch",  // 1132
   "GBMobFence",  // 1133
   "DefineGBSurface_v2",  // 1134
   "DefineGBMob64",  // 1135
   "RedefineGBMob64",  // 1136
   "NopError",  // 1137
   "SetVertexStreams",  // 1138
   "SetVertexDecls",  // 1139
   "SetVertexDivisors",  // 1140
   "Draw",  // 1141
   "DrawIndexed",  // 1142
   "DXDefineContext",  // 1143
   "DXDestroyContext",  // 1144
   "DXBindContext",  // 1145
   "DXReadbackContext",  // 1146
   "DXInvalidateContext",  // 1147
   "DXSetSingleConstantBuffer",  // 1148
   "DXSetShaderResources",  // 1149
   "DXSetShader",  // 1150
   "DXSetSamplers",  // 1151
   "DXDraw",  // 1152
   "DXDrawIndexed",  // 1153
   "DXDrawInstanced",  // 1154
   "DXDrawIndexedInstanced",  // 1155
   "DXDrawAuto",  // 1156
   "DXSetInputLayout",  // 1157
   "DXSetVertexBuffers",  // 1158
   "DXSetIndexBuffer",  // 1159
   "DXSetTopology",  // 1160
   "DXSetRenderTargets",  // 1161
   "DXSetBlendState",  // 1162
   "DXSetDepthStencilState",  // 1163
   "DXSetRasterizerState",  // 1164
   "DXDefineQuery",  // 1165
   "DXDestroyQuery",  // 1166
   "DXBindQuery",  // 1167
   "DXSetQueryOffset",  // 1168
   "DXBeginQuery",  // 1169
   "DXEndQuery",  // 1170
   "DXReadbackQuery",  // 1171
   "DXSetPredication",  // 1172
   "DXSetSOTargets",  // 1173
   "DXSetViewports",  // 1174
   "DXSetScissorRects",  // 1175
   "DXClearRenderTargetView",  // 1176
   "DXClearDepthStencilView",  // 1177
   "DXPredCopyRegion",  // 1178
   "DXPredCopy",  // 1179
   "DXPresentBlt",  // 1180
   "DXGenMips",  // 1181
   "DXUpdateSubResource",  // 1182
   "DXReadbackSubResource",  // 1183
   "DXInvalidateSubResource",  // 1184
   "DXDefineShaderResourceView",  // 1185
   "DXDestroyShaderResourceView",  // 1186
   "DXDefineRenderTargetView",  // 1187
   "DXDestroyRenderTargetView",  // 1188
   "DXDefineDepthStencilView",  // 1189
   "DXDestroyDepthStencilView",  // 1190
   "DXDefineElementLayout",  // 1191
   "DXDestroyElementLayout",  // 1192
   "DXDefineBlendState",  // 1193
   "DXDestroyBlendState",  // 1194
   "DXDefineDepthStencilState",  // 1195
   "DXDestroyDepthStencilState",  // 1196
   "DXDefineRasterizerState",  // 1197
   "DXDestroyRasterizerState",  // 1198
   "DXDefineSamplerState",  // 1199
   "DXDestroySamplerState",  // 1200
   "DXDefineShader",  // 1201
   "DXDestroyShader",  // 1202
   "DXBindShader",  // 1203
   "DXDefineStreamOutput",  // 1204
   "DXDestroyStreamOutput",  // 1205
   "DXSetStreamOutput",  // 1206
   "DXSetCOTable",  // 1207
   "DXReadbackCOTable",  // 1208
   "DXBufferCopy",  // 1209
   "DXTransferFromBuffer",  // 1210
   "DXSurfaceCopyAndReadback",  // 1211
   "DXMoveQuery",  // 1212
   "DXBindAllQuery",  // 1213
   "DXReadbackAllQuery",  // 1214
   "DXPredTransferFromBuffer",  // 1215
   "DXMobFence64",  // 1216
   "DXBindAllShader",  // 1217
   "DXHint",  // 1218
   "DXBufferUpdate",  // 1219
   "DXSetVSConstantBufferOffset",  // 1220
   "DXSetPSConstantBufferOffset",  // 1221
   "DXSetGSConstantBufferOffset",  // 1222
   "DXSetHSConstantBufferOffset",  // 1223
   "DXSetDSConstantBufferOffset",  // 1224
   "DXSetCSConstantBufferOffset",  // 1225
   "DXCondBindAllShader",  // 1226
   "ScreenCopy",  // 1227
   "VideoDefineDecoder",  // 1228
   "VideoDestroyDecoder",  // 1229
   "VideoDefineProcessor",  // 1230
   "VideoDestroyProcessor",  // 1231
   "VideoDecodeFrame",  // 1232
   "VideoProcessFrame",  // 1233
   "VideoBindDecoderMob",  // 1234
   "VideoReadbackDecoderMob",  // 1235
   "GrowOTable",  // 1236
   "GrowCOTable",  // 1237
   "IntraSurfaceCopy",  // 1238
   "DefineGBSurface_v3",  // 1239
   "DXResolveCopy",  // 1240
   "DXPredResolveCopy",  // 1241
   "DXPredConvertRegion",  // 1242
   "DXPredConvert",  // 1243
   "WholeSurfaceCopy",  // 1244
   "DXDefineUAView",  // 1245
   "DXDestroyUAView",  // 1246
   "DXClearUAViewUint",  // 1247
   "DXClearUAViewFloat",  // 1248
   "DXCopyStructureCount",  // 1249
   "DXSetUAViews",  // 1250
   "DXDrawIndexedInstancedIndirect",  // 1251
   "DXDrawInstancedIndirect",  // 1252
   "DXDispatch",  // 1253
   "DXDispatchIndirect",  // 1254
   "WriteZeroSurface",  // 1255
   "UpdateZeroSurface",  // 1256
   "DXTransferToBuffer",  // 1257
   "DXSetStructureCount",  // 1258
   "LogicOpsBitBlt",  // 1259
   "LogicOpsTransBlt",  // 1260
   "LogicOpsStretchBlt",  // 1261
   "LogicOpsColorFill",  // 1262
   "LogicOpsAlphaBlend",  // 1263
   "LogicOpsClearTypeBlend",  // 1264
   "DXCopyCOTableIntoMob",  // 1265
   "UpdateGBScreenTarget_v2",  // 1266
   "DefineGBSurface_v4",  // 1267
   "DXSetCSUAViews",  // 1268
   "DXSetMinLOD",  // 1269
   "DXClearRenderTargetViewBox",  // 1270
   "DXClearUAViewBox",  // 1271
   "DXDefineDepthStencilView_v2",  // 1272
   "DXDefineStreamOutputWithMob",  // 1273
   "DXSetShaderIface",  // 1274
   "DXBindStreamOutput",  // 1275
   "SurfaceStretchBltNonMSToMS",  // 1276
   "DXBindShaderIface",  // 1277
   "UpdateGBScreenTargetMove",  // 1278
   "Reserved9",  // 1279
   "MobCmdProcessingFence",  // 1280
   "DXPredStagingCopy",  // 1281
   "DXStagingCopy",  // 1282
   "DXPredStagingCopyRegion",  // 1283
   "DXSetVertexBuffers_v2",  // 1284
   "DXSetIndexBuffer_v2",  // 1285
   "DXSetVertexBuffersOffsetAndSize",  // 1286
   "DXSetIndexBufferOffsetAndSize",  // 1287
   "DXDefineRasterizerState_v2",  // 1288
   "DXPredStagingConvertRegion",  // 1289
   "DXPredStagingConvert",  // 1290
   "DXStagingBufferCopy",  // 1291
   "RestrictUpdate",  // 1292
   "SynchronizedUpdate",  // 1293
   "ClearVideoBox",  // 1294
   "VideoBlt",  // 1295
   "MLDefineContext",  // 1296
   "MLDestroyContext",  // 1297
   "MLDefineTensorView",  // 1298
   "MLDestroyTensorView",  // 1299
   "MLDefineGraph",  // 1300
   "MLDestroyGraph",  // 1301
   "MLRunGraph",  // 1302
   "DXMobFenceWithFlags",  // 1303
};
// 264 is 1303 - 1040 + 1. The check catches an added or lost row but not two swapped ones, which
// leave the count as it is.
static_assert(sizeof(SVGACmd3DNames) / sizeof(SVGACmd3DNames[0]) == 264);
