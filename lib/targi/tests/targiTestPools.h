// Test fixture: every test of the TARGI library ends with no block of the
// emitter's, Shim3D's and Shim3D's context pools outstanding.
#pragma once

#include <gtest/gtest.h>

#include "main/qelMemMgr.h"

class TARGIPoolTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Pools are counted only while the manager is initialised (a second
      // init does nothing).
      QELMemMgr_Init();
      emitBefore_ = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
      shimBefore_ = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D);
      contextBefore_ = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
   }
   void TearDown() override
   {
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), emitBefore_) << "Shim3DEmit blocks outstanding";
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D), shimBefore_) << "Shim3D blocks outstanding";
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), contextBefore_)
         << "Shim3DContext blocks outstanding";
   }

private:
   uint64_t emitBefore_ = 0;
   uint64_t shimBefore_ = 0;
   uint64_t contextBefore_ = 0;
};
