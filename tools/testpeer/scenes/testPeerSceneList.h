// Every scene of the test peer, one row each, in the order "--list-scenes"
// prints them and the contact sheet shows them: the variable that defines
// the scene (in its own file under scenes/<group>/) and its name. The build
// makes one test of label "scenes" per row from this file.
//
// TESTPEER_SCENE(variable, "name")
TESTPEER_SCENE(kTestPeerSceneTriangle, "triangle")
TESTPEER_SCENE(kTestPeerSceneQuad, "quad")
TESTPEER_SCENE(kTestPeerSceneLegacy, "legacy")
TESTPEER_SCENE(kTestPeerSceneLegacyTextured, "legacy-textured")
TESTPEER_SCENE(kTestPeerSceneIndexedInstanced, "indexed-instanced")
TESTPEER_SCENE(kTestPeerSceneDepthStencil, "depth-stencil")
TESTPEER_SCENE(kTestPeerSceneFfpLighting, "ffp-lighting")
TESTPEER_SCENE(kTestPeerSceneFfpFog, "ffp-fog")
TESTPEER_SCENE(kTestPeerSceneFfpAlphaClip, "ffp-alpha-clip")
TESTPEER_SCENE(kTestPeerSceneFfpStages, "ffp-stages")
TESTPEER_SCENE(kTestPeerSceneSm2Sm3, "sm2-sm3")
TESTPEER_SCENE(kTestPeerSceneSm1Pixel, "sm1-pixel")
TESTPEER_SCENE(kTestPeerSceneFfpPointSprites, "ffp-point-sprites")
TESTPEER_SCENE(kTestPeerSceneFfpColourKey, "ffp-colour-key")
TESTPEER_SCENE(kTestPeerSceneFfpDeclarations, "ffp-declarations")
TESTPEER_SCENE(kTestPeerSceneLegacyMixed, "legacy-mixed")
