import Alpine from '@alpinejs/csp';
import jsQR from 'jsqr';
import { createPosApp } from './app.js';
import { browserPlatform } from './platform.js';
import { dialogFocus } from './dialog-focus.js';
import { gridFocus } from './grid-focus.js';
import { markupBlock } from './markup-block.js';

const loadBarcodeDetector = () => import('./barcode-detector.js').then((module) => module.BarcodeDetector);

window.Alpine = Alpine;
Alpine.plugin(dialogFocus);
Alpine.plugin(gridFocus);
Alpine.plugin(markupBlock);
Alpine.data('posApp', () => createPosApp(browserPlatform(window, { decodeQr: jsQR, loadBarcodeDetector })));
Alpine.start();
