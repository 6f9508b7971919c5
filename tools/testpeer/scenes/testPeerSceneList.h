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
TESTPEER_SCENE(kTestPeerSceneBlend, "blend")
TESTPEER_SCENE(kTestPeerSceneCompute, "compute")
TESTPEER_SCENE(kTestPeerSceneQueries, "queries")
TESTPEER_SCENE(kTestPeerSceneGeometry, "geometry")
TESTPEER_SCENE(kTestPeerSceneMsaa, "msaa")
TESTPEER_SCENE(kTestPeerSceneWideLines, "wide-lines")
TESTPEER_SCENE(kTestPeerSceneStreamOutput, "stream-output")
TESTPEER_SCENE(kTestPeerSceneGsPatch, "gs-patch")
TESTPEER_SCENE(kTestPeerSceneMsTransfer, "ms-transfer")
TESTPEER_SCENE(kTestPeerSceneSamplers, "samplers")
TESTPEER_SCENE(kTestPeerSceneTessellation, "tessellation")
