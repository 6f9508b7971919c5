// Services this process does not use: SSL, URL handlers and feature states.
// They keep the calls of the start-up and shut-down sequences valid.
#pragma once

extern "C" {
bool SSL_Init(const char *libDir, const char *configDir);
void SSL_Exit(void);
bool SSL_IsInitialized(void);
void URL_Destroy(void);
void FeatureState_InitDeltaMode(void);
// No feature is switched on by state here.
bool FeatureState_IsEnabled(const char *feature);
}
