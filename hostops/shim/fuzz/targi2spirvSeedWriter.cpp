// Writes the translator's fuzz seeds: programs over every translated path,
// as binary TARGI programs followed by one profile byte.
//
//    targi2spirv_seed_writer <directory>
#include <cstdio>
#include <string>

#include "lib/targi/targiText.h"
#include "main/qelMemMgr.h"

namespace {

// Turns a table of TARGI text programs into binary seed files, three per program, which differ
// only in their last byte. Each text is parsed once, and its token words are written out followed
// by the profile number that targi2spirv_fuzz reads from the end of its input. A program's
// position in the table becomes part of its file names, so an entry inserted in the middle
// renumbers those after it. Adjacent string pieces are joined with nothing between them, so a
// piece that continues needs its trailing space to keep two tokens apart.
const char *const kSeeds[] = {
   "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1].xy, GENERIC[1] DCL TEMP[0..1] "
   "0: MOV TEMP[1], IN[0].xyxy 1: MOV OUT[0], TEMP[1] 2: MOV OUT[1].xy, IN[0].yxxx 3: END",
   "FRAG DCL IN[0], POSITION, LINEAR DCL IN[1].x, GENERIC[0], CONSTANT DCL OUT[0], COLOR "
   "DCL OUT[1], GENERIC[0] 0: MOV OUT[0], IN[0].wwww 1: MOV OUT[1], IN[1].xxxx 2: END",
   "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0 "
   "PROPERTY GS_MAX_OUTPUT_VERTICES 3 DCL IN[][0], POSITION DCL OUT[0], POSITION 0: MOV OUT[0], IN[0][0] "
   "1: EMIT_STREAM STREAM[0] 2: CUT_STREAM STREAM[0] 3: END",
   "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 1 PROPERTY OUTPUT_CONTROL_POINT_COUNT 1 "
   "PROPERTY TESS_DOMAIN ISOLINE PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE LINE "
   "IMM FLT32 {1, 1, 1, 1} DCL TEMP[0..0] DCL TEMPX[0][0..2] "
   "SECTION HS_FORK_PHASE PROPERTY HS_FORK_INSTANCE_COUNT 3 "
   "0: MOV TEMP[0], INPUT_FORK_INSTANCE_ID[0] 1: MOV TEMPX[0][TEMP[0].x], TEMP[0] 2: RET "
   "SECTION HS_JOIN_PHASE DCL OUT[0].x, FINAL_LINE_DETAIL_TESSFACTOR "
   "DCL OUT[0].y, FINAL_LINE_DENSITY_TESSFACTOR DCL OUT[1], GENERIC[1] "
   "3: MOV OUT[0].xy, IMM[0] 4: MOV OUT[1], TEMPX[0][0] 5: RET 6: END",
   "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 1 PROPERTY TESS_DOMAIN ISOLINE "
   "DCL INPUT_PATCH_CONSTANT[1], GENERIC[1] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], INPUT_PATCH_CONSTANT[1] 1: END",
   "FRAG IMM INT32 {1, 2, 3, 0} DCL CB[0][0..3] DCL TEMP[0..2] DCL OUT[0], GENERIC[0] "
   "0: MOV TEMP[2], IMM[0].wwww 1: SWITCH CB[0][0].xxxx 2: CASE IMM[0].xxxx "
   "3: UADD TEMP[2], TEMP[2], IMM[0].xxxx 4: CASE IMM[0].yyyy 5: UADD TEMP[2], TEMP[2], IMM[0].yyyy 6: BRK "
   "7: DEFAULT 8: MOV TEMP[2], IMM[0].zzzz 9: BRK 10: ENDSWITCH 11: BGNLOOP 12: BREAKC_NZ TEMP[2].xxxx "
   "13: ENDLOOP 14: IF CB[0][1].xxxx 15: DISCARDC_NZ CB[0][2].xxxx 16: ELSE 17: UBFE TEMP[1], IMM[0], IMM[0], TEMP[2] "
   "18: ENDIF 19: MOV OUT[0], TEMP[2] 20: END",
   "VERT IMM DOUBLE {1.5, 0.25} DCL TEMP[0..1] DCL OUT[0], POSITION 0: DADD TEMP[0], IMM[0], IMM[0] "
   "1: DTOF TEMP[1].zw, TEMP[0] 2: DMOV_SAT OUT[0], TEMP[0] 3: CAL :5 4: RET 5: BGNSUB IMM[0].xxxx "
   "6: DEQ TEMP[1].xy, TEMP[0], IMM[0] 7: ENDSUB 8: END",
   "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1 IMM ARRAY32 { {1, 2, 3, 4} {5, 6, 7, 8} } DCL TEMP[0..0] "
   "0: MOV TEMP[0], IMMX[TEMP[0].x] 1: END",
   "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1 DCL INPUT_THREAD_ID[0] DCL TEMP[0..3] "
   "DCL RES[0], RAW DCL RES[1], STRUCTURED, 16 DCL UAV[0], RAW DCL UAV[1], STRUCTURED, 16, OPC "
   "DCL UAV[2], TYPED, 2D, UINT IMM INT32 {4, 0, 4, 8} "
   "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx 1: LD_RAW TEMP[1], TEMP[0].xxxx, RES[0].yxwz "
   "2: STORE_RAW UAV[0].xyzw, TEMP[0].xxxx, TEMP[1] "
   "3: LD_STRUCTURED TEMP[2], INPUT_THREAD_ID[0].xxxx, IMM[0].yyyy, RES[1].zzxy "
   "4: STORE_STRUCTURED UAV[1].xy, INPUT_THREAD_ID[0].xxxx, IMM[0].zzzz, TEMP[2] "
   "5: BUFINFO TEMP[3].x, RES[1] 6: IMM_ATOMIC_IADD TEMP[3].y, UAV[0], IMM[0].xxxx, IMM[0].zzzz "
   "7: ATOMIC_CMP_STORE UAV[0], IMM[0].yyyy, IMM[0].zzzz, IMM[0].wwww "
   "8: IMM_ATOMIC_CONSUME TEMP[3].z, UAV[1] 9: STORE_UAV_TYPED UAV[2], IMM[0], TEMP[3] "
   "10: LD_UAV_TYPED TEMP[3], IMM[0], UAV[2].wzyx 11: RESINFO TEMP[2], IMM[0].yyyy, UAV[2] 12: END",
   "FRAG DCL IN[1].xy, GENERIC[1], LINEAR DCL OUT[0], COLOR DCL TEMP[0..3] "
   "DCL RES[0], TYPED, 2D, FLOAT DCL RES[1], TYPED, 2DMS, 4, FLOAT DCL RES[2], TYPED, CUBE, FLOAT "
   "DCL SAMP[0] DCL SAMP[1], COMPARISON IMM INT32 {1, 2, 0, 1} IMM FLT32 {0.5, 1.0, 0.0, 0.0} "
   "0: SAMPLE TEMP[0], IN[1].xyyy, RES[0], SAMP[0] 1: SAMPLE_B TEMP[1], IN[1].xyyy, RES[0], SAMP[0], IMM[1].xxxx "
   "2: SAMPLE_C TEMP[2], IN[1].xyyy, RES[0], SAMP[1], IMM[1].xxxx "
   "3: SAMPLE_D TEMP[3], IN[1].xyyy, RES[2], SAMP[0], IMM[1], IMM[1] "
   "4: GATHER4_PO TEMP[0], IN[1].xyyy, IMM[0], RES[0], SAMP[0].yyyy "
   "5: GATHER4_C TEMP[1], IN[1].xyyy, RES[0], SAMP[1], IMM[1].yyyy 6: LOD TEMP[2], IN[1].xyyy, RES[0], SAMP[0] "
   "7: LOAD TEMP[3], IMM[0], RES[0], (1,-1,0) 8: LOAD_MS TEMP[0], IMM[0], RES[1], IMM[0].wwww "
   "9: SAMPLE_POS TEMP[1], RES[1], IMM[0].xxxx 10: SAMPLE_POS TEMP[2], RASTERIZER[0], IMM[0].yyyy "
   "11: SAMPLE_INFO TEMP[3], RASTERIZER[0] 12: SAMPLE_INFO TEMP[0].y, RES[1] "
   "13: SAMPLE_L TEMP[1], IN[1].xyyy, RES[2], SAMP[0], IMM[1].zzzz 14: MOV OUT[0], TEMP[1] 15: END",
   "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 0: SYNC 1: END",
   "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 1 PROPERTY OUTPUT_CONTROL_POINT_COUNT 1 "
   "PROPERTY TESS_DOMAIN ISOLINE PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE LINE "
   "IMM FLT32 {1, 1, 1, 1} SECTION HS_JOIN_PHASE DCL OUT[0].x, FINAL_LINE_DETAIL_TESSFACTOR "
   "DCL OUT[0].y, FINAL_LINE_DENSITY_TESSFACTOR DCL OUT[1], GENERIC[1] 0: CAL :2 1: RET "
   "2: BGNSUB IMM[0].xxxx 3: MOV OUT[0].xy, IMM[0] 4: MOV OUT[1], IMM[0] 5: ENDSUB 6: END",
};

}  // namespace

// Returns 2 for a wrong argument count, 1 at the first program that does not parse or file that
// cannot be opened, and 0 once everything is written. Files written before a failure stay on disk.
int main(int argc, char **argv)
{
   if (argc != 2) {
      std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
      return 2;
   }
   // Comes ahead of the first parse, whose result is an allocated program released through
   // TARGIEmit_FreeProgram.
   QELMemMgr_Init();
   int n = 0;
   for (const char *text : kSeeds) {
      TARGIProgram *p = TARGIText_Parse(text);
      // The number printed counts from 0 and matches the one in the file names.
      if (p == nullptr) {
         std::fprintf(stderr, "seed %d does not parse\n", n);
         return 1;
      }
      // The fuzz target takes this byte modulo 3 as an index into its kProfiles, so a profile
      // added there needs a higher bound here. Values 0 to 2 leave bit 2 clear, so its captureUav
      // branch is reached only after mutation.
      for (int profile = 0; profile < 3; profile++) {
         // Program 6 with profile 1 becomes seed-6-1.bin. The directory must already exist,
         // because fopen does not create it.
         std::string name = std::string(argv[1]) + "/seed-" + std::to_string(n) + "-" + std::to_string(profile) + ".bin";
         FILE *f = std::fopen(name.c_str(), "wb");
         if (f == nullptr) {
            return 1;
         }
         // The length counts 32-bit words, which are stored in the byte order of this machine. A
         // program of 30 words makes a file of 121 bytes; the fuzz target computes (121 - 1) / 4 =
         // 30 words again and finds the profile at offset 120.
         std::fwrite(p, 4, TARGIFormat_ProgramLength(p), f);
         // Narrowed to one byte first: writing the int would add four bytes, and on a
         // little-endian machine the last of them would be 0 for every profile.
         unsigned char choice = (unsigned char)profile;
         std::fwrite(&choice, 1, 1, f);
         std::fclose(f);
      }
      // Freed only after the inner loop, since all three files are written from the same parsed
      // program.
      TARGIEmit_FreeProgram(p);
      // Advances once per program, not once per file, so the three profiles share a number.
      n++;
   }
   return 0;
}
