// The barcode detector for engines that have none of their own: ZXing-C++
// compiled to WebAssembly. Imported only when the camera starts in a mode
// that reads barcodes, so neither start-up nor the first load carries it.
// The WebAssembly module is one of the page's own assets; the library's
// default of fetching it from a public CDN is overridden.
import { BarcodeDetector, prepareZXingModule } from 'barcode-detector/ponyfill';
import readerWasm from 'zxing-wasm/reader/zxing_reader.wasm?url';

prepareZXingModule({
  overrides: {
    locateFile: (path, prefix) => (path.endsWith('.wasm') ? readerWasm : prefix + path),
  },
});

export { BarcodeDetector };
