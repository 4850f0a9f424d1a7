import Alpine from 'alpinejs';
import jsQR from 'jsqr';
import { createPosApp } from './app.js';

window.Alpine = Alpine;
window.jsQR = jsQR;
Alpine.data('posApp', () => createPosApp());
Alpine.start();
