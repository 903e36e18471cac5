// Geometry and colour read from the live page, for the checks of how the screens lay out at the
// kiosk's window size.

/** The inner size of the kiosk's window. */
export const KIOSK_WINDOW = { width: 800, height: 600 };

/** The element's border box in CSS pixels: { left, top, right, bottom, width, height }. */
export function box(locator) {
  return locator.evaluate((el) => {
    const { left, top, right, bottom, width, height } = el.getBoundingClientRect();
    return { left, top, right, bottom, width, height };
  });
}

/**
 * Runs in the page: the WCAG contrast ratio of an element's text over what lies behind it. Over a
 * gradient it is the lowest ratio against any of the gradient's colours.
 */
function contrastOf(el) {
  const parse = (text) => {
    let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(text);
    if (m) return { r: +m[1] / 255, g: +m[2] / 255, b: +m[3] / 255, a: m[4] === undefined ? 1 : +m[4] };
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text);
    if (m) return { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] };
    throw new Error(`unreadable colour ${text}`);
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  // The backgrounds from the element outwards, down to the first opaque colour or gradient.
  const layers = [];
  let bases = [{ r: 1, g: 1, b: 1, a: 1 }];
  for (let node = el; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    const colour = parse(style.backgroundColor);
    if (style.backgroundImage !== 'none') {
      const stops = style.backgroundImage.match(/rgba?\([^)]*\)/g) ?? [];
      if (stops.length === 0) throw new Error(`an image lies behind the text of <${node.tagName.toLowerCase()}>`);
      bases = stops.map((stop) => over(parse(stop), colour.a === 1 ? colour : { r: 1, g: 1, b: 1, a: 1 }));
      break;
    }
    if (colour.a === 1) {
      bases = [colour];
      break;
    }
    if (colour.a > 0) layers.push(colour);
  }
  const channel = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const luminance = ({ r, g, b }) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratios = bases.map((base) => {
    let background = base;
    for (const layer of [...layers].reverse()) background = over(layer, background);
    const text = over(parse(getComputedStyle(el).color), background);
    const [light, dark] = [luminance(text), luminance(background)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  });
  return Math.min(...ratios);
}

/** The contrast ratio of the locator's text (its innermost element holding the text) over its background. */
export function contrastRatio(locator) {
  return locator.evaluate(contrastOf);
}

/**
 * Runs in the page for a text input: the boxes of its left section's icon, of the text area where the
 * placeholder or value is drawn (from the padding edge, as wide as the text), and of the right
 * section's control when one is shown.
 */
function fieldBoxesOf(input) {
  const rect = (el) => {
    const { left, top, right, bottom } = el.getBoundingClientRect();
    return { left, top, right, bottom };
  };
  const wrapper = input.parentElement;
  const icon = wrapper.querySelector('[data-position="left"] svg');
  const control = wrapper.querySelector('[data-position="right"] button');
  const style = getComputedStyle(input);
  const outer = rect(input);
  const start = outer.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
  const end = outer.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
  const context = document.createElement('canvas').getContext('2d');
  context.font = style.font;
  const shown = input.value || input.placeholder;
  const text = { left: start, right: Math.min(end, start + context.measureText(shown).width), top: outer.top, bottom: outer.bottom };
  return { icon: icon && rect(icon), text, textArea: { left: start, right: end }, control: control && rect(control) };
}

export function fieldBoxes(locator) {
  return locator.evaluate(fieldBoxesOf);
}

/** Whether two boxes share no point with positive area. */
export const disjoint = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;

/**
 * The square controls of the screen's header (buttons without text in the coloured band that holds
 * the screen's title), each as { label, width, height }.
 */
export function headerTiles(page) {
  return page.locator('h1').first().evaluate((title) => {
    let band = title;
    while (band && getComputedStyle(band).backgroundImage === 'none') band = band.parentElement;
    if (!band) throw new Error('the title sits in no coloured band');
    return [...band.querySelectorAll('button, [role="button"]')]
      .filter((el) => el.textContent.trim() === '')
      .map((el) => ({ label: el.getAttribute('aria-label'), width: el.offsetWidth, height: el.offsetHeight }));
  });
}

/**
 * The part of the element's box that its scrolling container shows, as { top, bottom } of the
 * element and of the container's visible area.
 */
export function scrolledInto(locator) {
  return locator.evaluate((el) => {
    let scroller = el.parentElement;
    while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    const own = el.getBoundingClientRect();
    const area = (scroller ?? document.documentElement).getBoundingClientRect();
    return { top: own.top, bottom: own.bottom, areaTop: Math.max(area.top, 0), areaBottom: Math.min(area.bottom, window.innerHeight) };
  });
}
