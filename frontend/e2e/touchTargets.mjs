// The touch rules, checked on the live page at every screenshot: each visible button, input and
// tappable element is at least 48 px high; icon buttons are also 48 px wide; close buttons are at
// least 44 px each way; and no control that a tap at its centre would reach has that centre under
// a notice's close button, which would take the tap.

export const MIN_TARGET = 48;
export const MIN_CLOSE = 44;

/**
 * Runs in the page: lists every visible target below its minimum (`small`) and every control whose
 * centre a notice's close button covers (`covered`).
 */
function inspectTargets({ minTarget, minClose }) {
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

  const NOTICES = '.tarvo-notices';
  const closeButtons = [...document.querySelectorAll(`${NOTICES} .mantine-Notification-closeButton`)]
    .filter(visible)
    .map((button) => button.getBoundingClientRect());
  const covered = [];
  for (const target of closeButtons.length > 0 ? targets : []) {
    if (!(target instanceof HTMLElement) || target.closest(NOTICES) || !visible(target)) continue;
    const box = target.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
    // Only a control that a tap at its centre would reach, were the notices not there.
    const top = document.elementsFromPoint(x, y).find((el) => !el.closest(NOTICES));
    if (!top || !(top === target || target.contains(top))) continue;
    const under = closeButtons.find((close) => x >= close.left && x <= close.right && y >= close.top && y <= close.bottom);
    if (under) covered.push(`${describe(target)} has its centre (${Math.round(x)}, ${Math.round(y)}) under a notice's close button at (${Math.round(under.left)}, ${Math.round(under.top)})`);
  }
  return { small, covered };
}

const inspect = (page) => page.evaluate(inspectTargets, { minTarget: MIN_TARGET, minClose: MIN_CLOSE });

export async function smallTouchTargets(page) {
  return (await inspect(page)).small;
}

/** The controls whose centre lies under a notice's close button. */
export async function coveredByCloseButtons(page) {
  return (await inspect(page)).covered;
}

export async function assertTouchTargets(page, where) {
  const { small, covered } = await inspect(page);
  if (small.length > 0) {
    throw new Error(`touch targets below size on ${where}:\n  ${small.join('\n  ')}`);
  }
  if (covered.length > 0) {
    throw new Error(`controls under a notice's close button on ${where}:\n  ${covered.join('\n  ')}`);
  }
}
