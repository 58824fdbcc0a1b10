// Entry of the guide's inline script: it runs once, at the end of the page's body.
import { startGuide } from './guide-page';

startGuide(window);
