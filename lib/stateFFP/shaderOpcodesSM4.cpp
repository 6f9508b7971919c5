// The SM4/5 opcode table and the operand rules.
#include "lib/stateFFP/shaderOpcodesSM4.h"

#include <array>

#include "lib/stateFFP/shaderOpcodesSM4Rules.h"
#include "public/shaderSM4.h"

namespace {

struct Row {
   uint32_t opcode;
   SM4OpcodeInfo info;
};

// One row per opcode: {opcode, {name, numDst, numSrc, dataType, stageMask,
// flags, {srcFlags...}}}. Row 107 is never returned: that opcode always
// resolves through its sub-operation to kExtRows.
constexpr Row kRows[] = {
   {0, {"add", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {1, {"and", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {2, {"break", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {3, {"breakc", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, {0x140}}},
   {4, {"call", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, {0x0}}},
   {5, {"callc", 0, 2, kSM4TypeUint, 0x3FFF, 0x0, {0x140, 0x0}}},
   {6, {"case", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, {0x200}}},
   {7, {"continue", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {8, {"continuec", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, {0x140}}},
   {9, {"cut", 0, 0, kSM4TypeNone, 0x0822, 0x0, {}}},
   {10, {"default", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {11, {"deriv_rtx", 1, 1, kSM4TypeFloat, 0x1044, 0x5, {0x38}}},
   {12, {"deriv_rty", 1, 1, kSM4TypeFloat, 0x1044, 0x5, {0x38}}},
   {13, {"discard", 0, 1, kSM4TypeUint, 0x1044, 0x0, {0x140}}},
   {14, {"div", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {15, {"dp2", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {16, {"dp3", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {17, {"dp4", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {18, {"else", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {19, {"emit", 0, 0, kSM4TypeNone, 0x0822, 0x0, {}}},
   {20, {"emitThenCut", 0, 0, kSM4TypeNone, 0x0822, 0x0, {}}},
   {21, {"endif", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {22, {"endloop", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {23, {"endswitch", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {24, {"eq", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, {0x38, 0x38}}},
   {25, {"exp", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {26, {"frc", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {27, {"ftoi", 1, 1, kSM4TypeFloat, 0x3FFF, 0x4, {0x38}}},
   {28, {"ftou", 1, 1, kSM4TypeFloat, 0x3FFF, 0x4, {0x38}}},
   {29, {"ge", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, {0x38, 0x38}}},
   {30, {"iadd", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x28, 0x28}}},
   {31, {"if", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, {0x140}}},
   {32, {"ieq", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x20, 0x20}}},
   {33, {"ige", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x20, 0x20}}},
   {34, {"ilt", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x20, 0x20}}},
   {35, {"imad", 1, 3, kSM4TypeInt, 0x3FFF, 0x4, {0x28, 0x28, 0x28}}},
   {36, {"imax", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x28, 0x28}}},
   {37, {"imin", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x28, 0x28}}},
   {38, {"imul", 2, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x28, 0x28}}},
   {39, {"ine", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x20, 0x20}}},
   {40, {"ineg", 1, 1, kSM4TypeInt, 0x3FFF, 0x4, {0x20}}},
   {41, {"ishl", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x20, 0x20}}},
   {42, {"ishr", 1, 2, kSM4TypeInt, 0x3FFF, 0x4, {0x20, 0x20}}},
   {43, {"itof", 1, 1, kSM4TypeInt, 0x3FFF, 0x4, {0x28}}},
   {44, {"label", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, {0x0}}},
   {45, {"ld", 1, 2, kSM4TypeUint, 0x3FFF, 0x6, {0x20, 0x20}}},
   {46, {"ld_ms", 1, 3, kSM4TypeUint, 0x3FFF, 0x6, {0x20, 0x20, 0x40}}},
   {47, {"log", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {48, {"loop", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {49, {"lt", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, {0x38, 0x38}}},
   {50, {"mad", 1, 3, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38, 0x38}}},
   {51, {"min", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {52, {"max", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {53, {"customdata", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {54, {"mov", 1, 1, kSM4TypeUint, 0x3FFF, 0x5, {0x38}}},
   {55, {"movc", 1, 3, kSM4TypeUint, 0x3FFF, 0x5, {0x20, 0x38, 0x38}}},
   {56, {"mul", 1, 2, kSM4TypeFloat, 0x3FFF, 0x5, {0x38, 0x38}}},
   {57, {"ne", 1, 2, kSM4TypeFloat, 0x3FFF, 0x4, {0x38, 0x38}}},
   {58, {"nop", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {59, {"not", 1, 1, kSM4TypeUint, 0x3FFF, 0x4, {0x20}}},
   {60, {"or", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {61, {"resinfo", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x40, 0x20}}},
   {62, {"ret", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {63, {"retc", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, {0x140}}},
   {64, {"round_ne", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {65, {"round_ni", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {66, {"round_pi", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {67, {"round_z", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {68, {"rsq", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {69, {"sample", 1, 3, kSM4TypeFloat, 0x1044, 0x6, {0x20, 0x20, 0x0}}},
   {70, {"sample_c", 1, 4, kSM4TypeFloat, 0x1044, 0x6, {0x20, 0x80, 0x0, 0x40}}},
   {71, {"sample_c_lz", 1, 4, kSM4TypeFloat, 0x3FFF, 0x6, {0x20, 0x80, 0x0, 0x40}}},
   {72, {"sample_l", 1, 4, kSM4TypeFloat, 0x3FFF, 0x6, {0x20, 0x20, 0x0, 0x40}}},
   {73, {"sample_d", 1, 5, kSM4TypeFloat, 0x3FFF, 0x6, {0x20, 0x20, 0x0, 0x20, 0x20}}},
   {74, {"sample_b", 1, 4, kSM4TypeFloat, 0x1044, 0x6, {0x20, 0x20, 0x0, 0x40}}},
   {75, {"sqrt", 1, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {76, {"switch", 0, 1, kSM4TypeUint, 0x3FFF, 0x0, {0x40}}},
   {77, {"sincos", 2, 1, kSM4TypeFloat, 0x3FFF, 0x5, {0x38}}},
   {78, {"udiv", 2, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {79, {"ult", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {80, {"uge", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {81, {"umul", 2, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {82, {"umad", 1, 3, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20, 0x20}}},
   {83, {"umax", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {84, {"umin", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {85, {"ushr", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {86, {"utof", 1, 1, kSM4TypeUint, 0x3FFF, 0x4, {0x20}}},
   {87, {"xor", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x20, 0x20}}},
   {88, {"dcl_resource", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, {0x0}}},
   {89, {"dcl_constantBuffer", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, {0x0}}},
   {90, {"dcl_sampler", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, {0x0}}},
   {91, {"dcl_indexRange", 1, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {92, {"dcl_outputTopology", 0, 0, kSM4TypeNone, 0x0822, 0x0, {}}},
   {93, {"dcl_inputPrimitive", 0, 0, kSM4TypeNone, 0x0822, 0x0, {}}},
   {94, {"dcl_max_output_vertex_count", 0, 0, kSM4TypeNone, 0x0822, 0x0, {}}},
   {95, {"dcl_input", 1, 0, kSM4TypeNone, 0x3FBB, 0x0, {}}},
   {96, {"dcl_input_sgv", 1, 0, kSM4TypeNone, 0x0933, 0x0, {}}},
   {97, {"dcl_input_siv", 1, 0, kSM4TypeNone, 0x0D33, 0x0, {}}},
   {98, {"dcl_input_ps", 1, 0, kSM4TypeNone, 0x1044, 0x0, {}}},
   {99, {"dcl_input_ps_sgv", 1, 0, kSM4TypeNone, 0x1044, 0x0, {}}},
   {100, {"dcl_input_ps_siv", 1, 0, kSM4TypeNone, 0x1044, 0x0, {}}},
   {101, {"dcl_output", 1, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {102, {"dcl_output_sgv", 1, 0, kSM4TypeNone, 0x0822, 0x0, {}}},
   {103, {"dcl_output_siv", 1, 0, kSM4TypeNone, 0x0F33, 0x0, {}}},
   {104, {"dcl_temps", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {105, {"dcl_indexableTemp", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {106, {"dcl_globalFlags", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {107, {"tarsin", 0, 0, kSM4TypeNone, 0x3FFF, 0x0, {}}},
   {108, {"lod", 1, 3, kSM4TypeFloat, 0x1040, 0x4, {0x20, 0x20, 0x0}}},
   {109, {"gather4", 1, 3, kSM4TypeFloat, 0x3F70, 0x6, {0x20, 0x20, 0x40}}},
   {110, {"samplepos", 1, 2, kSM4TypeFloat, 0x1040, 0x4, {0x20, 0x40}}},
   {111, {"sampleinfo", 1, 1, kSM4TypeUint, 0x3F70, 0x4, {0x20}}},
   {112, {"reserved1", 0, 0, kSM4TypeNone, 0x3F00, 0x0, {}}},
   {113, {"hs_decls", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {114, {"hs_control_point_phase", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {115, {"hs_fork_phase", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {116, {"hs_join_phase", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {117, {"emit_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, {0x0}}},
   {118, {"cut_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, {0x0}}},
   {119, {"emitThenCut_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, {0x0}}},
   {120, {"interface_call", 0, 1, kSM4TypeUint, 0x3F00, 0x0, {0x0}}},
   {121, {"bufinfo", 1, 1, kSM4TypeNone, 0x3F00, 0x4, {0x0}}},
   {122, {"deriv_rtx_coarse", 1, 1, kSM4TypeFloat, 0x1000, 0x5, {0x38}}},
   {123, {"deriv_rtx_fine", 1, 1, kSM4TypeFloat, 0x1000, 0x5, {0x38}}},
   {124, {"deriv_rty_coarse", 1, 1, kSM4TypeFloat, 0x1000, 0x5, {0x38}}},
   {125, {"deriv_rty_fine", 1, 1, kSM4TypeFloat, 0x1000, 0x5, {0x38}}},
   {126, {"gather4_c", 1, 4, kSM4TypeFloat, 0x3F00, 0x6, {0x20, 0x20, 0x40, 0x40}}},
   {127, {"gather4_po", 1, 4, kSM4TypeFloat, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x40}}},
   {128, {"gather4_po_c", 1, 5, kSM4TypeFloat, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x80, 0x40}}},
   {129, {"rcp", 1, 1, kSM4TypeFloat, 0x3F00, 0x5, {0x38}}},
   {130, {"f32tof16", 1, 1, kSM4TypeFloat, 0x3F00, 0x4, {0x38}}},
   {131, {"f16tof32", 1, 1, kSM4TypeFloat, 0x3F00, 0x4, {0x28}}},
   {132, {"uaddc", 2, 2, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20}}},
   {133, {"usubb", 2, 2, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20}}},
   {134, {"countbits", 1, 1, kSM4TypeUint, 0x3F00, 0x4, {0x20}}},
   {135, {"firstbit_hi", 1, 1, kSM4TypeUint, 0x3F00, 0x4, {0x20}}},
   {136, {"firstbit_lo", 1, 1, kSM4TypeUint, 0x3F00, 0x4, {0x20}}},
   {137, {"firstbit_shi", 1, 1, kSM4TypeUint, 0x3F00, 0x4, {0x20}}},
   {138, {"ubfe", 1, 3, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20, 0x20}}},
   {139, {"ibfe", 1, 3, kSM4TypeInt, 0x3F00, 0x4, {0x20, 0x20, 0x20}}},
   {140, {"bfi", 1, 4, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x20}}},
   {141, {"bfrev", 1, 1, kSM4TypeUint, 0x3F00, 0x4, {0x20}}},
   {142, {"swapc", 2, 3, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20, 0x20}}},
   {143, {"dcl_stream", 0, 1, kSM4TypeNone, 0x0800, 0x0, {0x0}}},
   {144, {"dcl_function_body", 0, 0, kSM4TypeNone, 0x3F00, 0x0, {}}},
   {145, {"dcl_function_table", 0, 0, kSM4TypeNone, 0x3F00, 0x0, {}}},
   {146, {"dcl_interface", 0, 0, kSM4TypeNone, 0x3F00, 0x0, {}}},
   {147, {"dcl_input_control_point_count", 0, 0, kSM4TypeNone, 0x0600, 0x0, {}}},
   {148, {"dcl_output_control_point_count", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {149, {"dcl_tess_domain", 0, 0, kSM4TypeNone, 0x0600, 0x0, {}}},
   {150, {"dcl_tess_partitioning", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {151, {"dcl_tess_output_primitive", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {152, {"dcl_hs_max_tessfactor", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {153, {"dcl_hs_fork_phase_instance_count", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {154, {"dcl_hs_join_phase_instance_count", 0, 0, kSM4TypeNone, 0x0200, 0x0, {}}},
   {155, {"dcl_thread_group", 0, 0, kSM4TypeNone, 0x2088, 0x0, {}}},
   {156, {"dcl_uav_typed", 0, 1, kSM4TypeNone, 0x3F00, 0x0, {0x0}}},
   {157, {"dcl_uav_raw", 0, 1, kSM4TypeNone, 0x3F88, 0x0, {0x0}}},
   {158, {"dcl_uav_structured", 0, 1, kSM4TypeNone, 0x3F88, 0x0, {0x0}}},
   {159, {"dcl_tgsm_raw", 0, 1, kSM4TypeNone, 0x2000, 0x0, {0x0}}},
   {160, {"dcl_tgsm_structured", 0, 1, kSM4TypeNone, 0x2088, 0x0, {0x0}}},
   {161, {"dcl_resource_raw", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, {0x0}}},
   {162, {"dcl_resource_structured", 0, 1, kSM4TypeNone, 0x3FFF, 0x0, {0x0}}},
   {163, {"ld_uav_typed", 1, 2, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20}}},
   {164, {"store_uav_typed", 1, 2, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20}}},
   {165, {"ld_raw", 1, 2, kSM4TypeUint, 0x3FFF, 0x4, {0x40, 0x20}}},
   {166, {"store_raw", 1, 2, kSM4TypeUint, 0x3F88, 0x4, {0x40, 0x20}}},
   {167, {"ld_structured", 1, 3, kSM4TypeUint, 0x3FFF, 0x4, {0x40, 0x40, 0x20}}},
   {168, {"store_structured", 1, 3, kSM4TypeUint, 0x3F88, 0x4, {0x40, 0x40, 0x20}}},
   {169, {"atomic_and", 1, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {170, {"atomic_or", 1, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {171, {"atomic_xor", 1, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {172, {"atomic_cmp_store", 1, 3, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40, 0x40}}},
   {173, {"atomic_iadd", 1, 2, kSM4TypeInt, 0x3F00, 0x400, {0x20, 0x40}}},
   {174, {"atomic_imax", 1, 2, kSM4TypeInt, 0x3F00, 0x400, {0x20, 0x40}}},
   {175, {"atomic_imin", 1, 2, kSM4TypeInt, 0x3F00, 0x400, {0x20, 0x40}}},
   {176, {"atomic_umax", 1, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {177, {"atomic_umin", 1, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {178, {"imm_atomic_alloc", 1, 1, kSM4TypeNone, 0x3F00, 0x400, {0x0}}},
   {179, {"imm_atomic_consume", 1, 1, kSM4TypeNone, 0x3F00, 0x400, {0x0}}},
   {180, {"imm_atomic_iadd", 2, 2, kSM4TypeInt, 0x3F00, 0x400, {0x20, 0x40}}},
   {181, {"imm_atomic_and", 2, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {182, {"imm_atomic_or", 2, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {183, {"imm_atomic_xor", 2, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {184, {"imm_atomic_exch", 2, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {185, {"imm_atomic_cmp_exch", 2, 3, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40, 0x40}}},
   {186, {"imm_atomic_imax", 2, 2, kSM4TypeInt, 0x3F00, 0x400, {0x20, 0x40}}},
   {187, {"imm_atomic_imin", 2, 2, kSM4TypeInt, 0x3F00, 0x400, {0x20, 0x40}}},
   {188, {"imm_atomic_umax", 2, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {189, {"imm_atomic_umin", 2, 2, kSM4TypeUint, 0x3F00, 0x400, {0x20, 0x40}}},
   {190, {"sync", 0, 0, kSM4TypeNone, 0x3F88, 0x0, {}}},
   {191, {"dadd", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {192, {"dmax", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {193, {"dmin", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {194, {"dmul", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {195, {"deq", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {196, {"dge", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {197, {"dlt", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {198, {"dne", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {199, {"dmov", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, {0x38}}},
   {200, {"dmovc", 1, 3, kSM4TypeDouble, 0x3F00, 0x5, {0x20, 0x38, 0x38}}},
   {201, {"dtof", 1, 1, kSM4TypeDouble, 0x3F00, 0x4, {0x38}}},
   {202, {"ftod", 1, 1, kSM4TypeFloat, 0x3F00, 0x4, {0x38}}},
   {203, {"eval_snapped", 1, 2, kSM4TypeInt, 0x1000, 0x4, {0x20, 0x20}}},
   {204, {"eval_sample_index", 1, 2, kSM4TypeUint, 0x1000, 0x4, {0x20, 0x40}}},
   {205, {"eval_centroid", 1, 1, kSM4TypeNone, 0x1000, 0x4, {0x20}}},
   {206, {"dcl_gs_instance_count", 0, 0, kSM4TypeNone, 0x0800, 0x0, {}}},
   {207, {"abort", 0, 0, kSM4TypeNone, 0x3F00, 0x0, {}}},
   {208, {"debug_break", 0, 0, kSM4TypeNone, 0x3F00, 0x0, {}}},
   {209, {"reserved0", 0, 0, kSM4TypeNone, 0x3F00, 0x0, {}}},
   {210, {"ddiv", 1, 2, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38}}},
   {211, {"dfma", 1, 3, kSM4TypeDouble, 0x3F00, 0x5, {0x38, 0x38, 0x38}}},
   {212, {"drcp", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, {0x38}}},
   {213, {"msad", 1, 3, kSM4TypeUint, 0x3F00, 0x4, {0x20, 0x20, 0x20}}},
   {214, {"dtoi", 1, 1, kSM4TypeDouble, 0x3F00, 0x4, {0x38}}},
   {215, {"dtou", 1, 1, kSM4TypeDouble, 0x3F00, 0x4, {0x38}}},
   {216, {"itod", 1, 1, kSM4TypeInt, 0x3F00, 0x4, {0x28}}},
   {217, {"utod", 1, 1, kSM4TypeUint, 0x3F00, 0x4, {0x20}}},
};
static_assert(std::size(kRows) == kSM4NumOpcodes, "one row per opcode");

constexpr std::array<SM4OpcodeInfo, kSM4NumOpcodes> BuildTable()
{
   std::array<SM4OpcodeInfo, kSM4NumOpcodes> table{};
   for (const Row &r : kRows) {
      table[r.opcode] = r.info;
   }
   return table;
}

constexpr bool EveryOpcodeOnce()
{
   std::array<int, kSM4NumOpcodes> seen{};
   for (const Row &r : kRows) {
      if (r.opcode >= kSM4NumOpcodes || seen[r.opcode]++ != 0) {
         return false;
      }
   }
   return true;
}
static_assert(EveryOpcodeOnce(), "every opcode has exactly one row");

constexpr std::array<SM4OpcodeInfo, kSM4NumOpcodes> kTable = BuildTable();

// Sub-operations of opcode 107 (opcode-token bits 11-14).
constexpr SM4OpcodeInfo kExtRows[kSM4NumExtOpcodes] = {
   {"idiv", 2, 2, kSM4TypeInt, 0x3FFF, 0x0, {0x0, 0x0}},
   {"dfrc", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, {0x38}},
   {"drsq", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, {0x38}},
};

constexpr uint8_t kAny = kSM4AnyPosition;

// Types confined to a few places; a type listed here is refused everywhere
// it is not listed.
constexpr SM4OperandPlace kPlaces[] = {
   // s
   {SM4_OPERAND_SAMPLER, 69, 74, 3}, {SM4_OPERAND_SAMPLER, 108, 109, 3},
   {SM4_OPERAND_SAMPLER, 126, 126, 3}, {SM4_OPERAND_SAMPLER, 90, 90, 0},
   {SM4_OPERAND_SAMPLER, 127, 128, 4},
   // t
   {SM4_OPERAND_RESOURCE, 45, 46, 2}, {SM4_OPERAND_RESOURCE, 61, 61, 2},
   {SM4_OPERAND_RESOURCE, 69, 74, 2}, {SM4_OPERAND_RESOURCE, 108, 109, 2},
   {SM4_OPERAND_RESOURCE, 126, 126, 2}, {SM4_OPERAND_RESOURCE, 165, 165, 2},
   {SM4_OPERAND_RESOURCE, 110, 111, 1}, {SM4_OPERAND_RESOURCE, 121, 121, 1},
   {SM4_OPERAND_RESOURCE, 127, 128, 3}, {SM4_OPERAND_RESOURCE, 167, 167, 3},
   {SM4_OPERAND_RESOURCE, 88, 88, 0}, {SM4_OPERAND_RESOURCE, 161, 162, 0},
   // label
   {SM4_OPERAND_LABEL, 4, 4, kAny}, {SM4_OPERAND_LABEL, 44, 44, kAny},
   {SM4_OPERAND_LABEL, 5, 5, 1},
   // rasterizer
   {SM4_OPERAND_RASTERIZER, 110, 111, 1},
   // stream
   {SM4_OPERAND_STREAM, 117, 119, kAny}, {SM4_OPERAND_STREAM, 143, 143, kAny},
   // function_body, fp, this_pointer (function_table, function_input and
   // function_output have no place at all)
   {SM4_OPERAND_FUNCTION_BODY, 44, 44, kAny}, {SM4_OPERAND_INTERFACE, 120, 120, kAny},
   {SM4_OPERAND_THIS_POINTER, 54, 54, 1},
   // u
   {SM4_OPERAND_UAV, 61, 61, 2}, {SM4_OPERAND_UAV, 163, 163, 2}, {SM4_OPERAND_UAV, 165, 165, 2},
   {SM4_OPERAND_UAV, 121, 121, 1}, {SM4_OPERAND_UAV, 178, 189, 1},
   {SM4_OPERAND_UAV, 167, 167, 3}, {SM4_OPERAND_UAV, 156, 158, 0},
   {SM4_OPERAND_UAV, 164, 164, 0}, {SM4_OPERAND_UAV, 166, 166, 0},
   {SM4_OPERAND_UAV, 168, 168, 0}, {SM4_OPERAND_UAV, 169, 177, 0},
   // g (compute shaders only)
   {SM4_OPERAND_TGSM, 159, 160, 0}, {SM4_OPERAND_TGSM, 166, 166, 0},
   {SM4_OPERAND_TGSM, 168, 168, 0}, {SM4_OPERAND_TGSM, 169, 177, 0},
   {SM4_OPERAND_TGSM, 165, 165, 2}, {SM4_OPERAND_TGSM, 167, 167, 3},
   {SM4_OPERAND_TGSM, 180, 189, 1},
};

constexpr uint32_t kRefused = kSM4AnyType;

// Where the general types are refused or limited.
constexpr SM4OperandRestriction kRestrictions[] = {
   {4, 4, kAny, kRefused}, {44, 44, kAny, kRefused}, {88, 88, kAny, kRefused},
   {90, 90, kAny, kRefused}, {117, 120, kAny, kRefused}, {143, 143, kAny, kRefused},
   {156, 162, kAny, kRefused},
   {6, 6, kAny, SM4_OPERAND_IMMEDIATE32}, {89, 89, kAny, SM4_OPERAND_CONSTANT_BUFFER},
   {5, 5, 1, kRefused}, {110, 111, 1, kRefused}, {121, 121, 1, kRefused},
   {178, 189, 1, kRefused},
   {45, 46, 2, kRefused}, {61, 61, 2, kRefused}, {163, 163, 2, kRefused},
   {165, 165, 2, kRefused},
   {69, 74, 2, kRefused}, {69, 74, 3, kRefused}, {108, 109, 2, kRefused},
   {108, 109, 3, kRefused}, {126, 126, 2, kRefused}, {126, 126, 3, kRefused},
   {127, 128, 3, kRefused}, {127, 128, 4, kRefused},
   {167, 167, 3, kRefused},
   {164, 164, 0, kRefused}, {166, 166, 0, kRefused}, {168, 168, 0, kRefused},
   {169, 177, 0, kRefused},
   {203, 205, 1, SM4_OPERAND_INPUT},
};

constexpr bool IsPlacedType(uint32_t type)
{
   switch (type) {
   case SM4_OPERAND_SAMPLER:
   case SM4_OPERAND_RESOURCE:
   case SM4_OPERAND_LABEL:
   case SM4_OPERAND_RASTERIZER:
   case SM4_OPERAND_STREAM:
   case SM4_OPERAND_FUNCTION_BODY:
   case SM4_OPERAND_FUNCTION_TABLE:
   case SM4_OPERAND_INTERFACE:
   case SM4_OPERAND_FUNCTION_INPUT:
   case SM4_OPERAND_FUNCTION_OUTPUT:
   case SM4_OPERAND_THIS_POINTER:
   case SM4_OPERAND_UAV:
   case SM4_OPERAND_TGSM:
      return true;
   default:
      return false;
   }
}

bool PositionMatches(uint8_t rulePosition, uint32_t position)
{
   return rulePosition == kAny || rulePosition == position;
}

bool IsImmediate64Allowed(uint32_t position, uint32_t opcode, uint32_t subOpcode)
{
   if (position == 0) {
      return false;
   }
   if (opcode == kSM4OpcodeExtension) {
      return subOpcode == 1 || subOpcode == 2;
   }
   if (opcode < 191 || opcode > 215 || (opcode >= 202 && opcode <= 209) || opcode == 213) {
      return false;
   }
   return opcode != 200 || position >= 2;
}

}  // namespace

const SM4OpcodeInfo *ShaderOpcodes_GetInfoSM4(uint32_t opcode, uint32_t subOpcode)
{
   if (opcode == kSM4OpcodeExtension) {
      return subOpcode < kSM4NumExtOpcodes ? &kExtRows[subOpcode] : nullptr;
   }
   return opcode < kSM4NumOpcodes ? &kTable[opcode] : nullptr;
}

bool ShaderOpcodes_IsOperandTypeAllowedSM4(uint32_t operandType, uint32_t position, uint32_t opcode,
                                           uint32_t subOpcode, uint32_t tokenProgramType)
{
   if (operandType > SM4_OPERAND_TYPE_LAST) {
      return false;
   }
   if (operandType == SM4_OPERAND_IMMEDIATE64) {
      return IsImmediate64Allowed(position, opcode, subOpcode);
   }
   if (IsPlacedType(operandType)) {
      if (operandType == SM4_OPERAND_TGSM && tokenProgramType != SM4_TOKEN_COMPUTE) {
         return false;
      }
      for (const SM4OperandPlace &p : kPlaces) {
         if (p.type == operandType && opcode >= p.opLo && opcode <= p.opHi &&
             PositionMatches(p.position, position)) {
            return true;
         }
      }
      return false;
   }
   for (const SM4OperandRestriction &r : kRestrictions) {
      if (opcode >= r.opLo && opcode <= r.opHi && PositionMatches(r.position, position)) {
         return r.onlyType != kRefused && r.onlyType == operandType;
      }
   }
   return true;
}

bool ShaderOpcodes_IsImmediateIndexOnlySM4(uint32_t opcode)
{
   return opcode == 4 || opcode == 44 || (opcode >= 88 && opcode <= 91) ||
          (opcode >= 95 && opcode <= 103) || opcode == 143 || (opcode >= 156 && opcode <= 162);
}

std::span<const SM4OperandPlace> ShaderOpcodes_OperandPlacesSM4(void)
{
   return kPlaces;
}

std::span<const SM4OperandRestriction> ShaderOpcodes_OperandRestrictionsSM4(void)
{
   return kRestrictions;
}
