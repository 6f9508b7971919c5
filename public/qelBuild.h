// The three build configurations of one source tree.
#pragma once

#ifndef QEL_BUILD_TYPE
#error "QEL_BUILD_TYPE must be defined by the build (1 release, 3 stats, 5 debug)"
#endif

#define QEL_BUILD_RELEASE (QEL_BUILD_TYPE == 1)
#define QEL_BUILD_STATS (QEL_BUILD_TYPE == 3)
#define QEL_BUILD_DEBUG (QEL_BUILD_TYPE == 5)

inline constexpr unsigned kQELBuildType = QEL_BUILD_TYPE;
inline constexpr unsigned kQELBuildNumber = QEL_BUILD_NUMBER;
