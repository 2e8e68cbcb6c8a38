// Measurements that the end-to-end flows make in the page itself: page_tour.py sends this file
// with a call of one of its functions, which answers a JSON-friendly value. Rectangles are in
// CSS pixels of the viewport.

/** What a problem report calls an element: its tag, its test id or that of its nearest holder, some text. */
function describe(element) {
  const own = element.getAttribute("data-testid");
  const holder = element.closest("[data-testid]");
  const text = (element.textContent || element.getAttribute("aria-label") || "").trim().replace(/\s+/g, " ");
  const where = own !== null ? `[${own}]` : holder !== null ? ` in [${holder.getAttribute("data-testid")}]` : "";
  return `<${element.tagName.toLowerCase()}>${where} "${text.slice(0, 40)}"`;
}

function shown(element) {
  const box = element.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return false;
  const style = getComputedStyle(element);
  return style.visibility === "visible" && style.display !== "none";
}

/** The part of a rectangle that the viewport and every clipping ancestor of `element` let through. */
function visiblePart(rect, element) {
  let left = Math.max(rect.left, 0);
  let top = Math.max(rect.top, 0);
  let right = Math.min(rect.right, window.innerWidth);
  let bottom = Math.min(rect.bottom, window.innerHeight);
  for (let parent = element.parentElement; parent !== null && parent !== document.body; parent = parent.parentElement) {
    const style = getComputedStyle(parent);
    if (style.overflowX === "visible" && style.overflowY === "visible") continue;
    const box = parent.getBoundingClientRect();
    const innerLeft = box.left + parent.clientLeft;
    const innerTop = box.top + parent.clientTop;
    left = Math.max(left, innerLeft);
    top = Math.max(top, innerTop);
    right = Math.min(right, innerLeft + parent.clientWidth);
    bottom = Math.min(bottom, innerTop + parent.clientHeight);
  }
  if (right - left < 1 || bottom - top < 1) return null;
  return { left, top, right, bottom };
}

/**
 * Problems of the layout as it is on screen now: anything that scrolls sideways, a box that cuts
 * its content off (other than text ended with an ellipsis), and controls or text that stick out
 * of their card or past the main area. A frame marked data-scroll-sideways (a data table as wide
 * as its data) may scroll sideways inside itself: the frame must fit its card, what it holds is
 * its own.
 */
// The back end's names of its enum values: the page shows each in its own words.
const RAW_WORDS = new RegExp("\\b(" + ["ConflictModified", "ConflictRequiresReview", "CopySourceToTarget",
  "CryptographicErasure", "DeleteFromTarget", "GutmannLite", "MagneticHdd", "NewFile", "OverwriteTarget",
  "SkipIdentical", "SolidStateDriveSsd", "UsbFlashNand", "ZeroOverwrite"].join("|") + ")\\b");

function layoutProblems() {
  const problems = [];
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth) {
    problems.push(`the page scrolls sideways (${root.scrollWidth} > ${root.clientWidth})`);
  }
  for (const element of document.body.querySelectorAll("*")) {
    if (element instanceof SVGElement || element.matches("input, textarea, select")) continue;
    if (element.scrollWidth <= element.clientWidth + 1 || !shown(element)) continue;
    const style = getComputedStyle(element);
    const size = `(${element.scrollWidth} > ${element.clientWidth})`;
    if (style.overflowX === "auto" || style.overflowX === "scroll") {
      if (element.hasAttribute("data-scroll-sideways")) continue;
      problems.push(`${describe(element)} scrolls sideways ${size}`);
    } else if ((style.overflowX === "hidden" || style.overflowX === "clip") && style.textOverflow !== "ellipsis") {
      problems.push(`${describe(element)} cuts off its content ${size}`);
    }
  }

  const main = document.querySelector('[data-testid="main-area"]');
  const mainBox = main.getBoundingClientRect();
  const mainRight = mainBox.left + main.clientLeft + main.clientWidth;
  const cardOf = (element) =>
    element.parentElement.closest('section, article, header, aside, [role="alert"], [role="alertdialog"], [role="row"]');
  const check = (element, box) => {
    const card = cardOf(element);
    if (card !== null) {
      const cardBox = card.getBoundingClientRect();
      if (box.right > cardBox.right + 0.5 || box.left < cardBox.left - 0.5) {
        problems.push(`${describe(element)} sticks out of its card (${Math.round(box.left)}..${Math.round(box.right)} ` +
          `outside ${Math.round(cardBox.left)}..${Math.round(cardBox.right)})`);
        return;
      }
    }
    if (box.right > mainRight + 0.5) problems.push(`${describe(element)} reaches past the main area`);
  };
  const inScroller = (element) => element.closest("[data-scroll-sideways]") !== null;
  for (const scroller of main.querySelectorAll("[data-scroll-sideways]")) {
    if (shown(scroller)) check(scroller, scroller.getBoundingClientRect());
  }
  for (const control of main.querySelectorAll('button, input, select, textarea, [role="tab"]')) {
    if (shown(control) && !inScroller(control)) check(control, control.getBoundingClientRect());
  }
  // A path field leaves room to read a path: at least 300 px, or all its card has.
  for (const field of main.querySelectorAll('input[data-testid$="-field"]')) {
    if (!shown(field)) continue;
    const width = field.getBoundingClientRect().width;
    const card = cardOf(field);
    const room = card === null ? Infinity : card.getBoundingClientRect().width - 48;
    if (width < Math.min(300, room)) problems.push(`${describe(field)} is only ${Math.round(width)} px wide`);
  }
  // A choice list shows its chosen label whole.
  const measure = document.createElement("canvas").getContext("2d");
  for (const select of main.querySelectorAll("select")) {
    if (!shown(select) || select.selectedIndex < 0) continue;
    const style = getComputedStyle(select);
    measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const label = select.options[select.selectedIndex].text;
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const width = measure.measureText(label).width;
    if (width > room + 1) problems.push(`${describe(select)} cuts off its choice "${label}" (${Math.round(width)} px in ${Math.round(room)} px)`);
  }
  const walker = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const element = node.parentElement;
    if (node.textContent.trim() === "" || element === null || !shown(element)) continue;
    // Text in a frame that scrolls sideways may reach past the card, but breaks no word either.
    if (!inScroller(element)) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width > 0 && getComputedStyle(element).textOverflow !== "ellipsis") check(element, box);
    }
    const raw = RAW_WORDS.exec(node.textContent);
    if (raw !== null) problems.push(`${describe(element)} shows the back end's name "${raw[0]}" instead of the view's words`);
    const broken = brokenWord(node);
    if (broken !== null) problems.push(`${describe(element)} breaks the word "${broken}" across two lines`);
  }
  return problems;
}

/**
 * The first word of a text node that is split across two lines (a break inside the word), or
 * null. Paths, digests and other runs without blanks longer than 24 characters may break
 * anywhere, and so may a path or a single token in a field marked to break anywhere; words of
 * a phrase ("GPT Partition") never do.
 */
function brokenWord(node) {
  const element = node.parentElement;
  const style = getComputedStyle(element);
  const text = node.textContent;
  const breaksAnywhere = style.wordBreak === "break-all" || style.overflowWrap === "anywhere";
  if (style.whiteSpace.startsWith("pre") || (breaksAnywhere && (!/\s/.test(text.trim()) || /[\/\\]/.test(text)))) {
    return null;
  }
  const pattern = /[A-Za-z]{2,24}/g;
  for (let match = pattern.exec(text); match !== null; match = pattern.exec(text)) {
    const before = text[match.index - 1] ?? " ";
    const after = text[match.index + match[0].length] ?? " ";
    // Only whole words between blanks or punctuation, not pieces of a long token.
    if (/[\w\/\\.-]/.test(before) || /[\w\/\\-]/.test(after)) continue;
    const range = document.createRange();
    range.setStart(node, match.index);
    range.setEnd(node, match.index + match[0].length);
    const lines = new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top)));
    if (lines.size > 1) return match[0];
  }
  return null;
}

/**
 * Where the toasts stand: a column 1 rem (16 px) from the window's bottom and right edges, at
 * most 28 rem (448 px) wide, at most four toasts; each toast whole on screen.
 */
function toastPlacement() {
  const column = document.querySelector('[data-testid="ipc-error-toaster"]');
  if (column === null) return { toasts: 0, problems: ["no toast column"] };
  const box = column.getBoundingClientRect();
  const toasts = [...column.querySelectorAll('[data-testid="ipc-error-toast"]')];
  const problems = [];
  const off = (value, wanted) => Math.abs(value - wanted) > 0.5;
  if (off(innerWidth - box.right, 16)) problems.push(`the column is ${Math.round(innerWidth - box.right)} px from the right edge`);
  if (off(innerHeight - box.bottom, 16)) problems.push(`the column is ${Math.round(innerHeight - box.bottom)} px from the bottom edge`);
  if (box.width > 448.5) problems.push(`the column is ${Math.round(box.width)} px wide`);
  if (toasts.length > 4) problems.push(`${toasts.length} toasts are shown`);
  for (const toast of toasts) {
    const part = toast.getBoundingClientRect();
    if (part.top < -0.5 || part.left < -0.5) problems.push(`${describe(toast)} is cut off by the window`);
  }
  return { toasts: toasts.length, problems };
}

// ---- contrast --------------------------------------------------------------------------------

const MARK = "rgb(255, 0, 255)";

/**
 * First step of the contrast check: notes every piece of text on screen (each line box of each
 * text node, clipped to what is visible; the value of each filled-in field) with its colour,
 * then makes all text transparent, so that a screenshot shows only what lies behind the text.
 * Text of disabled controls is left out, as inactive controls have no contrast requirement.
 */
function collectTextAndHideIt() {
  const freeze = document.createElement("style");
  freeze.id = "qrv-check-freeze";
  freeze.textContent = "*, *::before, *::after { transition: none !important; animation: none !important; }";
  document.head.append(freeze);

  const opacityOf = (element) => {
    let opacity = 1;
    for (let node = element; node !== null; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    return opacity;
  };
  const inactive = (element) => element.closest(':disabled, [aria-disabled="true"], option') !== null;
  const entries = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const element = node.parentElement;
    if (node.textContent.trim() === "" || element === null || inactive(element)) continue;
    if (element.closest("script, style, select, textarea") !== null || !shown(element)) continue;
    const style = getComputedStyle(element);
    const opacity = opacityOf(element);
    if (opacity < 0.05) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      const part = visiblePart(rect, node);
      if (part === null) continue;
      const text = node.textContent.trim().slice(0, 50);
      entries.push({ text, where: describe(element), color: style.color, opacity, part });
    }
  }
  const measure = document.createElement("canvas").getContext("2d");
  for (const field of document.querySelectorAll("input, select, textarea")) {
    if (field.matches('[type="checkbox"], [type="radio"], [type="range"]') || inactive(field) || !shown(field)) continue;
    if (field.value === "") continue;
    const style = getComputedStyle(field);
    const box = field.getBoundingClientRect();
    // Only as wide as the value's text: the rest of the field may hold a spin or a drop-down button.
    measure.font = style.font;
    const left = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
    const right = box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
    const valueText = field instanceof HTMLSelectElement ? field.selectedOptions[0]?.textContent ?? "" : field.value;
    const inner = {
      left,
      top: box.top + parseFloat(style.borderTopWidth) + parseFloat(style.paddingTop),
      right: Math.min(right, left + measure.measureText(valueText).width),
      bottom: box.bottom - parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom),
    };
    const part = visiblePart(inner, field);
    if (part === null) continue;
    const text = String(field.value).slice(0, 50);
    entries.push({ text, where: describe(field), color: style.color, opacity: opacityOf(field), part });
  }
  window.__qrvTextEntries = entries;

  // The fields' values are hidden on the fields themselves as well: a field's inner text was
  // once still painted after the style sheet below went in.
  const fields = [];
  for (const field of document.querySelectorAll("input, select, textarea")) {
    // The engine puts a restyled field's text back at its start: its scroll offset is kept too.
    fields.push([field, field.getAttribute("style"), field.scrollLeft]);
    field.style.setProperty("color", "transparent", "important");
    field.style.setProperty("-webkit-text-fill-color", "transparent", "important");
  }
  window.__qrvHiddenFields = fields;

  const hide = document.createElement("style");
  hide.id = "qrv-check-hide";
  hide.textContent =
    "*, *::before, *::after, ::placeholder { color: transparent !important; " +
    "-webkit-text-fill-color: transparent !important; text-shadow: none !important; " +
    "caret-color: transparent !important; }";
  document.head.append(hide);
  // A screenshot may still show an earlier frame; one that shows this mark was taken after the text went.
  const mark = document.createElement("div");
  mark.id = "qrv-check-mark";
  mark.style.cssText =
    `position: fixed; left: 0; top: 0; width: 4px; height: 4px; z-index: 2147483647; background: ${MARK};`;
  document.body.append(mark);
  return entries.length;
}

/**
 * Second step: measures, for every piece noted by the first step, the WCAG contrast ratio of its
 * colour against each sampled pixel behind it in the screenshot (a base64 PNG of the viewport),
 * and shows the text again. Answers the pieces whose lowest ratio is below `minimum` (`shown`
 * when that pixel is the text's own colour, as where the text was still painted, and not every
 * pixel is), or
 * `{stale: true}` (the text still hidden) when the screenshot shows a frame from before the first step.
 */
function measureContrast(png, minimum, done) {
  const entries = window.__qrvTextEntries || [];
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const colours = new Map();
  const parse = (css) => {
    if (colours.has(css)) return colours.get(css);
    canvas.width = 1;
    canvas.height = 1;
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = "rgb(1, 2, 3)";
    context.fillStyle = css;
    if (context.fillStyle === "#010203" && css.replace(/\s/g, "") !== "rgb(1,2,3)") {
      throw new Error(`cannot read the colour ${css}`);
    }
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    const colour = [r, g, b, a / 255];
    colours.set(css, colour);
    return colour;
  };
  const channel = (value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (r, g, b) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);

  const image = new Image();
  image.onerror = () => done({ error: "the screenshot could not be read" });
  image.onload = () => {
    try {
      measure(image);
    } catch (failure) {
      done({ error: String(failure) });
    }
  };
  const measure = (image) => {
    canvas.width = image.width;
    canvas.height = image.height;
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    if (pixels[0] !== 255 || pixels[1] !== 0 || pixels[2] !== 255) {
      done({ stale: true });
      return;
    }
    for (const id of ["qrv-check-hide", "qrv-check-freeze", "qrv-check-mark"]) document.getElementById(id)?.remove();
    for (const [field, style, scrollLeft] of window.__qrvHiddenFields || []) {
      if (style === null) field.removeAttribute("style");
      else field.setAttribute("style", style);
      field.scrollLeft = scrollLeft;
    }
    window.__qrvHiddenFields = [];
    const scale = image.width / window.innerWidth;
    const failures = [];
    for (const entry of entries) {
      const [tr, tg, tb, ta] = parse(entry.color);
      const alpha = ta * entry.opacity;
      const { left, top, right, bottom } = entry.part;
      const xs = Math.max(1, Math.floor((right - left) / 24));
      const ys = Math.max(1, Math.floor((bottom - top) / 6));
      let lowest = Infinity;
      let behind = null;
      // The lowest pixel is the text's own colour: that part of the page still showed its text.
      // Unless every pixel is: text in the colour of what lies behind it looks the same painted
      // or hidden, and measuring it again cannot tell more.
      let shown = false;
      let everyPixelOwn = true;
      for (let y = top + 1; y < bottom - 1; y += ys) {
        for (let x = left + 1; x < right - 1; x += xs) {
          const offset = (Math.floor(y * scale) * image.width + Math.floor(x * scale)) * 4;
          const br = pixels[offset];
          const bg = pixels[offset + 1];
          const bb = pixels[offset + 2];
          const over = (t, b) => alpha * t + (1 - alpha) * b;
          const text = luminance(over(tr, br), over(tg, bg), over(tb, bb));
          const back = luminance(br, bg, bb);
          const ratio = (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);
          if (br !== tr || bg !== tg || bb !== tb) everyPixelOwn = false;
          if (ratio < lowest) {
            lowest = ratio;
            behind = `rgb(${br}, ${bg}, ${bb})`;
            shown = br === tr && bg === tg && bb === tb;
          }
        }
      }
      if (everyPixelOwn) shown = false;
      if (lowest < minimum) {
        const ratio = Math.round(lowest * 100) / 100;
        failures.push({ text: entry.text, where: entry.where, ratio, color: entry.color, behind, shown });
      }
    }
    done({ checked: entries.length, failures });
  };
  image.src = `data:image/png;base64,${png}`;
}
