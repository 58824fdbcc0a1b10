// The shared icon set: each constant is a complete inline SVG element, inserted into
// markup with `raw(...)`. Icons paint in `currentColor`, so a button's colour states
// recolour them; `SVG_VOLUME` alone keeps its fixed grey. The five "svg-icon" icons are
// 1em large and follow the text size; the others have fixed pixel sizes (or take theirs
// from the component's style where none is given).

const kStar = 'M8 2 L9.5 6.2 L14 6.3 L10.4 9 L11.6 13.1 L8 10.7 L4.4 13.1 L5.6 9 L2 6.3 L6.5 6.2 Z';
const kLoopPaths =
  '<path d="M5 14.6 A7 7 0 0 1 17.6 7.8"/><path d="M19 9.4 A7 7 0 0 1 6.4 16.2"/>' +
  '<path d="M5 18.1 L5 14.6 L8.5 14.6"/><path d="M19 5.9 L19 9.4 L15.5 9.4"/>';

export const SVG_WARNING =
  '<svg class="svg-icon svg-icon--warning" viewBox="0 0 16 16" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M8 1.5 L15 14 L1 14 Z"/><path d="M8 6.5 L8 10" stroke-width="1.6"/><path d="M8 12 L8 12" stroke-width="2"/></svg>';

export const SVG_CHECK =
  '<svg class="svg-icon svg-icon--check" viewBox="0 0 16 16" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M3 8.5 L6.5 12 L13 4"/></svg>';

export const SVG_PANEL =
  '<svg class="svg-icon svg-icon--panel" viewBox="0 0 16 16" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round">' +
  '<rect x="1.5" y="2.5" width="13" height="11" rx="1.5"/><path d="M9.5 2.5 L9.5 13.5"/>' +
  '<rect x="1.5" y="2.5" width="8" height="11" fill="currentColor" fill-opacity="0.2" stroke="none"/></svg>';

export const SVG_STAR_FILLED =
  '<svg class="svg-icon svg-icon--star" viewBox="0 0 16 16" width="1em" height="1em" fill="currentColor" stroke="currentColor" stroke-width="0.5" stroke-linejoin="round">' +
  `<path d="${kStar}"/></svg>`;

export const SVG_STAR_EMPTY =
  '<svg class="svg-icon svg-icon--star" viewBox="0 0 16 16" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="1.2" stroke-linejoin="round">' +
  `<path d="${kStar}"/></svg>`;

export const SVG_PLAY =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="currentColor">' +
  '<path d="M7.5 6.3 C7.5 5.3 8.6 4.7 9.4 5.3 L19.7 11.1 C20.5 11.6 20.5 12.4 19.7 12.9 L9.4 18.7 C8.6 19.3 7.5 18.7 7.5 17.7 Z"/></svg>';

export const SVG_STOP =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="currentColor"><rect x="6" y="6" width="12" height="12" rx="0.5"/></svg>';

export const SVG_LOOP =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  `${kLoopPaths}</svg>`;

export const SVG_LOOP_INDICATOR =
  '<svg class="loop-icon" viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  `${kLoopPaths}</svg>`;

export const SVG_AUTOPLAY =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M6 7 L11 12 L6 17"/><path d="M13 7 L18 12 L13 17"/></svg>';

export const SVG_EXPAND = '<svg class="expand-icon" viewBox="0 0 10 10" fill="currentColor"><path d="M2 0 L8 5 L2 10 Z"/></svg>';

export const SVG_CONTINUOUS =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M12 6 L21 6 M12 12 L21 12 M12 18 L21 18" stroke-width="1"/>' +
  '<path d="M5 4.5 L5 19.5 M2 16.5 L5 19.5 L8 16.5" stroke-width="2"/></svg>';

export const SVG_REPEAT =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M13.5 18 L18 18 A2 2 0 0 0 20 16 L20 8 A2 2 0 0 0 18 6 L6 6 A2 2 0 0 0 4 8 L4 16 A2 2 0 0 0 6 18 L7.5 18"/>' +
  '<path d="M15 15 L12 18 L15 21"/></svg>';

export const SVG_RANGE =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M3 5 L3 19 M21 5 L21 19 M6 12 L17 12"/><path d="M9 9 L6 12 L9 15"/><path d="M15 15 L18 12 L15 9"/></svg>';

export const SVG_KEEP_POSITION =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round">' +
  '<path d="M2 12 L22 12"/><path d="M3 5 L9 5 Q11 5 11 8" stroke-linecap="square"/>' +
  '<path d="M11 16 Q11 19 13 19 L19 19" stroke-linecap="square"/><path d="M18 16 L21 19 L18 22" stroke-linecap="round"/></svg>';

export const SVG_SKIP_SILENCE =
  '<svg viewBox="0 0 22 20" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M3 10 L6 10 M8 4 L8 16 M11 7 L11 13 M14 4 L14 16 M16 10 L19 10"/>' +
  '<path d="M16 7 L19 10 L16 13 Z" fill="currentColor"/></svg>';

export const SVG_SPEED =
  '<svg viewBox="0 0 22 22" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<circle cx="11" cy="11" r="9"/><path d="M11 11 L11 5 M11 11 L15 9"/></svg>';

export const SVG_SCROLL_TO =
  '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M14 5 L20 11 L14 17"/><path d="M4 18 L4 15 A5 5 0 0 1 9 10 L20 10"/></svg>';

export const SVG_EXPORT =
  '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M21 15 L21 19 A2 2 0 0 1 19 21 L5 21 A2 2 0 0 1 3 19 L3 15"/><path d="M17 8 L12 3 L7 8"/><path d="M12 3 L12 15"/></svg>';

export const SVG_VOLUME =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="#777" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M11 5 L6 9 L2 9 L2 15 L6 15 L11 19 Z" fill="#777"/>' +
  '<path d="M15.5 8.5 A5 5 0 0 1 15.5 15.5"/><path d="M19 5 A10 10 0 0 1 19 19"/></svg>';

export const SVG_SETTINGS =
  '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<circle cx="12" cy="12" r="3"/>' +
  '<path d="M10.3 1 L13.7 1 L14.3 4.2 Q15.6 4.7 16.7 5.5 L19.7 4.3 L22.1 6.7 L20.5 9.5 Q21 10.7 21.1 12 L23 13.7 L23 10.3' +
  ' M23 13.7 L19.8 14.3 Q19.3 15.6 18.5 16.7 L19.7 19.7 L17.3 22.1 L14.5 20.5 Q13.3 21 12 21.1 L10.3 23 L13.7 23' +
  ' M10.3 23 L9.7 19.8 Q8.4 19.3 7.3 18.5 L4.3 19.7 L1.9 17.3 L3.5 14.5 Q3 13.3 2.9 12 L1 10.3 L1 13.7' +
  ' M1 10.3 L4.2 9.7 Q4.7 8.4 5.5 7.3 L4.3 4.3 L6.7 1.9 L9.5 3.5 Q10.7 3 12 2.9 L10.3 1"/></svg>';

export const SVG_HELP =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
  '<circle cx="12" cy="12" r="10"/><path d="M9.09 9 A3 3 0 0 1 14.92 10 C14.92 12 12 12.5 12 13"/><path d="M12 17 L12.01 17"/></svg>';
