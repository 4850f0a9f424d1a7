import Alpine from 'alpinejs';
import jsQR from 'jsqr';
import { createPosApp } from './app.js';
import { browserPlatform } from './platform.js';

const loadBarcodeDetector = () => import('./barcode-detector.js').then((module) => module.BarcodeDetector);

window.Alpine = Alpine;
Alpine.data('posApp', () => createPosApp(browserPlatform(window, { decodeQr: jsQR, loadBarcodeDetector })));
Alpine.start();
