// The replay role's hooks the process spine calls: power, the svga thread's
// loop, and the actions that concern the replay.
#pragma once

bool QELRole_PowerOn(void);
void QELRole_PowerOff(void);
void QELRole_LatePowerOn(void);
void QELRole_SVGAThreadStart(void);
void QELRole_SVGAThreadStop(void);
void QELRole_SVGAThreadRun(void);
bool QELRole_SVGAThreadHasWork(void);
void QELRole_SVGAThreadPreSleep(void);
void QELRole_SVGAThreadPostSleep(void);
void QELRole_DrainFences(void);
void QELRole_CheckCaches(void);
void QELRole_SharedSurfaceReady(void);
