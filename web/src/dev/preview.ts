// Entry of preview.html: the page with the stand-in native side.
import { installFakeBridge } from './fake-bridge';

installFakeBridge();
void import('../main');
