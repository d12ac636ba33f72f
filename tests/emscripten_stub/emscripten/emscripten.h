// What the page's exports take from Emscripten, for building them natively
// in the tests: the mark that keeps an export, which means nothing there.
#ifndef VORLANE_TESTS_EMSCRIPTEN_STUB_H_
#define VORLANE_TESTS_EMSCRIPTEN_STUB_H_

#define EMSCRIPTEN_KEEPALIVE

#endif  // VORLANE_TESTS_EMSCRIPTEN_STUB_H_
