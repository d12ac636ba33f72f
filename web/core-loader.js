// How the page and its conversion workers make the converter's core from
// WebAssembly the page has already compiled, and hand it a text. A classic script, run after
// the core's (which defines createVorlaneCore): inline in the page, and put
// in each worker's Blob between the core's script and the worker's own.
/* global createVorlaneCore */

/**
 * Makes the core from `module`, the core's compiled WebAssembly; with null,
 * the core compiles its own. Rejects when the core cannot be made (the
 * WebAssembly does not instantiate), where the core alone would wait for
 * ever.
 */
// eslint-disable-next-line no-unused-vars
function createCoreFrom(module) {
  if (!module) return createVorlaneCore();
  return new Promise((resolve, reject) => {
    createVorlaneCore({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

/** Calls `use(pointer)` with `text` as a C string in the core; returns what it returns. */
// eslint-disable-next-line no-unused-vars
function withCoreString(core, text, use) {
  const size = core.lengthBytesUTF8(text) + 1;
  const pointer = core._malloc(size);
  core.stringToUTF8(text, pointer, size);
  try {
    return use(pointer);
  } finally {
    core._free(pointer);
  }
}
