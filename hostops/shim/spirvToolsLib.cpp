// The SPIR-V tools library as a shared object that the tools bridge can
// open: the distribution ships only a static archive, which the build links
// here whole. spirvToolsLib.map exports the bridge's eight entry points and
// nothing else. No code of its own.
