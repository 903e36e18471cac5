// The touch-size rule, checked on the live page at every screenshot: each visible button, input
// and tappable element is at least 48 px high; icon buttons are also 48 px wide; close buttons
// are at least 44 px each way.

export const MIN_TARGET = 48;
export const MIN_CLOSE = 44;

/** Runs in the page: lists every visible target below its minimum. */
function findSmallTargets({ minTarget, minClose }) {
  const CONTROLS = 'button, [role="button"], input:not([type="hidden"]), textarea, select, a[href], [data-tappable]';
  const CLOSE = '.mantine-CloseButton-root, [data-close-button]';
  const ICON = '.mantine-ActionIcon-root, [data-icon-button]';
  const BOXED = 'input[type="checkbox"], input[type="radio"]';

  const visible = (el) =>
    el.offsetWidth > 0 && el.offsetHeight > 0 && el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  const pointer = (el) => el instanceof HTMLElement && getComputedStyle(el).cursor === 'pointer';

  const targets = new Set(document.querySelectorAll(CONTROLS));
  // Tappable cards and tiles: the outermost element that shows the hand cursor (children inherit it).
  for (const el of document.body.querySelectorAll('*')) {
    if (pointer(el) && !pointer(el.parentElement) && !el.closest(CONTROLS)) targets.add(el);
  }

  const describe = (el) => {
    const label = el.getAttribute('aria-label') ?? el.getAttribute('placeholder') ?? el.textContent ?? '';
    const className = typeof el.className === 'string' ? el.className.split(/\s+/).find(Boolean) : undefined;
    return `<${el.tagName.toLowerCase()}${className ? ` class="${className}"` : ''}> "${label.trim().replace(/\s+/g, ' ').slice(0, 40)}"`;
  };

  const small = [];
  for (const target of targets) {
    if (!(target instanceof HTMLElement) || target.closest('[data-touch-exempt]') || !visible(target)) continue;
    // A check box or radio is tapped through its label, so the label is the target.
    const box = target.matches(BOXED) ? (target.closest('label') ?? target.parentElement ?? target) : target;
    const width = box.offsetWidth;
    const height = box.offsetHeight;
    let need;
    if (target.matches(CLOSE)) need = width >= minClose && height >= minClose ? null : `${minClose}x${minClose}`;
    else if (target.matches(ICON) || (target.matches('button, [role="button"]') && !target.textContent.trim())) {
      need = width >= minTarget && height >= minTarget ? null : `${minTarget}x${minTarget}`;
    } else need = height >= minTarget ? null : `${minTarget} high`;
    if (need) small.push(`${describe(target)} is ${width}x${height}, needs ${need}`);
  }
  return small;
}

export function smallTouchTargets(page) {
  return page.evaluate(findSmallTargets, { minTarget: MIN_TARGET, minClose: MIN_CLOSE });
}

export async function assertTouchTargets(page, where) {
  const small = await smallTouchTargets(page);
  if (small.length > 0) {
    throw new Error(`touch targets below size on ${where}:\n  ${small.join('\n  ')}`);
  }
}
