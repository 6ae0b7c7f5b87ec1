'use strict';
// The browsable page of one or more indexes. Its data is the block in #page-data (see
// output/page_writer.cpp for its sections); every name is set as text, never as markup. Lists
// and the tree draw only the rows in sight.
(async function () {
  const SECTION = {
    indexTexts: 0, indexNumbers: 1, kindFiles: 2, dirNames: 3, dirFragments: 4, dirTexts: 5,
    dirParents: 6, dirFirstFiles: 7, dirTreeFiles: 8, dirTreeBytes: 9, dirModified: 10,
    dirOffsets: 11, dirAttributes: 12, dirListing: 13, fileNames: 14, fileSizesLow: 15,
    fileSizesHigh: 16, fileModified: 17, fileOffsets: 18, fileAttributes: 19,
  };
  const INDEX_FIELDS = 9;
  const INDEX_TEXTS = 6;
  const LISTING_NOTES = ['', '未能完整列出', '列出时停止', '未能列出', '未进入'];

  // ---- The data ------------------------------------------------------------------------------

  async function readBlock() {
    const holder = document.getElementById('page-data');
    const text = holder.textContent;
    holder.remove();  // its text is not needed again
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    if (holder.dataset.encoding !== 'deflate-pieces') return bytes.buffer;
    // Pieces compressed apart: the count, then each one's size before and after, then the
    // pieces. Inflated in memory: a Blob's stream and a Response read no file and send nothing.
    const table = new DataView(bytes.buffer);
    const count = table.getUint32(0, true);
    let total = 0;
    for (let i = 0; i < count; i++) total += table.getUint32(4 + 8 * i, true);
    const whole = new Uint8Array(total);
    const work = [];
    let from = 4 + 8 * count;
    let to = 0;
    for (let i = 0; i < count; i++) {
      const size = table.getUint32(4 + 8 * i, true);
      const packed = table.getUint32(8 + 8 * i, true);
      const piece = bytes.subarray(from, from + packed);
      const at = to;
      const stream = new Blob([piece]).stream().pipeThrough(new DecompressionStream('deflate'));
      work.push(new Response(stream).arrayBuffer().then((b) => {
        if (b.byteLength !== size) throw new Error('the page\'s data is damaged');
        whole.set(new Uint8Array(b), at);
      }));
      from += packed;
      to += size;
    }
    await Promise.all(work);
    return whole.buffer;
  }

  function sections(buffer) {
    const view = new DataView(buffer);
    const count = view.getUint32(0, true);
    const out = [];
    let at = Math.ceil((4 + 4 * count) / 8) * 8;
    for (let i = 0; i < count; i++) {
      const length = view.getUint32(4 + 4 * i, true);
      out.push({ at, length });
      at += Math.ceil(length / 8) * 8;
    }
    return out;
  }

  // Texts joined by NUL, decoded once; each is cut out when asked for.
  class TextTable {
    constructor(bytes, count) {
      this.text = new TextDecoder().decode(bytes);
      this.starts = new Uint32Array(count + 1);
      let at = 0;
      for (let i = 0; i < count; i++) {
        this.starts[i] = at;
        const end = this.text.indexOf('\0', at);
        at = end < 0 ? this.text.length : end + 1;
      }
      this.starts[count] = at;
    }
    get(i) { return this.text.substring(this.starts[i], this.starts[i + 1] - 1); }
    // The entry that holds the text position `pos`.
    entryAt(pos) {
      let lo = 0;
      let hi = this.starts.length - 1;
      while (hi - lo > 1) {
        const mid = (lo + hi) >>> 1;
        if (this.starts[mid] <= pos) lo = mid; else hi = mid;
      }
      return lo;
    }
  }

  const buffer = await readBlock();
  const parts = sections(buffer);
  const bytesOf = (s) => new Uint8Array(buffer, parts[s].at, parts[s].length);
  const array = (Type, s) => new Type(buffer, parts[s].at, parts[s].length / Type.BYTES_PER_ELEMENT);

  const indexNumbers = array(Float64Array, SECTION.indexNumbers);
  const indexCount = indexNumbers.length / INDEX_FIELDS;
  const kindFiles = array(Float64Array, SECTION.kindFiles);
  const dirParents = array(Int32Array, SECTION.dirParents);
  const dirCount = dirParents.length;
  const dirFirstFiles = array(Float64Array, SECTION.dirFirstFiles);
  const dirTreeFiles = array(Float64Array, SECTION.dirTreeFiles);
  const dirTreeBytes = array(Float64Array, SECTION.dirTreeBytes);
  const dirModified = array(Float64Array, SECTION.dirModified);
  const dirOffsets = array(Int32Array, SECTION.dirOffsets);
  const dirAttributes = array(Uint8Array, SECTION.dirAttributes);
  const dirListing = array(Uint8Array, SECTION.dirListing);
  const sizesLow = array(Uint32Array, SECTION.fileSizesLow);
  const sizesHigh = array(Uint32Array, SECTION.fileSizesHigh);
  const fileCount = sizesLow.length;
  const fileModified = array(Float64Array, SECTION.fileModified);
  const fileOffsets = array(Int32Array, SECTION.fileOffsets);
  const fileAttributes = array(Uint8Array, SECTION.fileAttributes);
  const indexTexts = new TextTable(bytesOf(SECTION.indexTexts),
                                   indexCount * INDEX_TEXTS + 2 * kindFiles.length);
  const dirNames = new TextTable(bytesOf(SECTION.dirNames), dirCount);
  const dirFragments = new TextTable(bytesOf(SECTION.dirFragments), dirCount);
  const dirTexts = new TextTable(bytesOf(SECTION.dirTexts), 3 * dirCount);
  const fileNames = new TextTable(bytesOf(SECTION.fileNames), fileCount);

  const indexes = [];
  for (let i = 0; i < indexCount; i++) {
    const n = (k) => indexNumbers[i * INDEX_FIELDS + k];
    const t = (k) => indexTexts.get(i * INDEX_TEXTS + k);
    indexes.push({
      firstDir: n(0), dirs: n(1), firstKind: n(2), kinds: n(3), summaryDirs: n(4),
      summaryFiles: n(5), summaryKinds: n(6), stopped: n(7) !== 0, notIndexed: n(8),
      label: t(0), root: t(1), fileSystem: t(2), version: t(3), started: t(4), bytes: t(5),
    });
  }
  const kindText = (k, field) => indexTexts.get(indexCount * INDEX_TEXTS + 2 * k + field);

  // Children of each directory, in the index's order (sorted by name), and the index of each.
  const childStart = new Uint32Array(dirCount + 1);
  const children = new Int32Array(Math.max(dirCount - indexCount, 0));
  const dirIndex = new Uint32Array(dirCount);
  const tops = [];
  {
    for (let d = 0; d < dirCount; d++) if (dirParents[d] >= 0) childStart[dirParents[d] + 1]++;
    for (let d = 0; d < dirCount; d++) childStart[d + 1] += childStart[d];
    const fill = childStart.slice(0, dirCount);
    for (let d = 0; d < dirCount; d++) {
      const p = dirParents[d];
      if (p >= 0) children[fill[p]++] = d; else tops.push(d);
    }
    indexes.forEach((index, i) => dirIndex.fill(i, index.firstDir, index.firstDir + index.dirs));
  }
  const childCount = (d) => childStart[d + 1] - childStart[d];
  const filesOf = (d) => [dirFirstFiles[d], d + 1 < dirCount ? dirFirstFiles[d + 1] : fileCount];

  // The directory that holds file `f`: the last one whose files begin at or before it.
  function folderOf(f) {
    let lo = 0;
    let hi = dirCount;
    while (hi - lo > 1) {
      const mid = (lo + hi) >>> 1;
      if (dirFirstFiles[mid] <= f) lo = mid; else hi = mid;
    }
    return lo;
  }

  // ---- Texts ---------------------------------------------------------------------------------

  const two = (n) => String(n).padStart(2, '0');
  // The time as the index writes it: local time with its offset, milliseconds where not 0.
  function timeText(localMs, offset) {
    if (Number.isNaN(localMs)) return '';
    const t = new Date(localMs);
    let text = String(t.getUTCFullYear()).padStart(4, '0') + '-' + two(t.getUTCMonth() + 1) +
        '-' + two(t.getUTCDate()) + 'T' + two(t.getUTCHours()) + ':' + two(t.getUTCMinutes()) +
        ':' + two(t.getUTCSeconds());
    const ms = t.getUTCMilliseconds();
    if (ms !== 0) text += '.' + String(ms).padStart(3, '0');
    const a = Math.abs(offset);
    text += (offset < 0 ? '-' : '+') + two(Math.floor(a / 3600)) + ':' + two(Math.floor(a / 60) % 60);
    if (a % 60 !== 0) text += ':' + two(a % 60);
    return text;
  }
  const ATTRIBUTE_LETTERS = 'RHSACE';
  function attributeText(bits) {
    let text = '';
    for (let i = 0; i < 6; i++) if (bits & (1 << i)) text += ATTRIBUTE_LETTERS[i];
    return text;
  }
  const sizeNumber = (f) => sizesHigh[f] * 4294967296 + sizesLow[f];
  function sizeText(f) {
    if (sizesHigh[f] < 0x200000) return String(sizeNumber(f));
    return ((BigInt(sizesHigh[f]) << 32n) | BigInt(sizesLow[f])).toString();
  }
  const topName = (i) => {
    const index = indexes[i];
    return index.label ? index.label + ' (' + index.root + ')' : index.root;
  };
  const dirName = (d) => (dirParents[d] < 0 ? topName(dirIndex[d]) : dirNames.get(d));
  function dirPath(d) {
    const names = [];
    for (; dirParents[d] >= 0; d = dirParents[d]) names.push(dirNames.get(d));
    names.push(topName(dirIndex[d]));
    return names.reverse().join('/');
  }

  // ---- Fragments -----------------------------------------------------------------------------

  // A directory's part of the fragment: its name's bytes percent-encoded (the page was given them
  // where the name is not UTF-8), so names that show the same text still differ.
  const fragmentPart = (d) => dirFragments.get(d) || encodeURIComponent(dirNames.get(d));
  function fragmentOf(d) {
    const names = [];
    for (; dirParents[d] >= 0; d = dirParents[d]) names.push(fragmentPart(d));
    const prefix = indexCount > 1 ? String(dirIndex[d] + 1) : '';
    return '#' + prefix + '/' + names.reverse().join('/');
  }
  function normalisePart(part) {
    try {
      return encodeURIComponent(decodeURIComponent(part));
    } catch (e) {
      return part.replace(/%[0-9a-f]{2}/gi, (m) => m.toUpperCase());
    }
  }
  function dirOfFragment(hash) {
    const m = /^#(\d*)\/(.*)$/s.exec(hash);
    if (!m) return -1;
    const i = m[1] === '' ? 0 : Number(m[1]) - 1;
    if (!(i >= 0 && i < indexCount)) return -1;
    let d = indexes[i].firstDir;
    if (m[2] === '') return d;
    for (const part of m[2].split('/')) {
      const wanted = normalisePart(part);
      let found = -1;
      for (let c = childStart[d]; c < childStart[d + 1]; c++) {
        if (fragmentPart(children[c]) === wanted) { found = children[c]; break; }
      }
      if (found < 0) return -1;
      d = found;
    }
    return d;
  }

  // ---- Folding for the search ----------------------------------------------------------------

  // Unicode simple case folding, one UTF-16 unit (or surrogate pair) to one of the same length,
  // so that a hit's position in the folded text is its position in the names.
  let foldTable = null;
  const pairFolds = new Map();
  function foldOne(s) {
    if (s === 'ı') return s;  // dotless i has no simple folding
    const upper = s.toUpperCase();
    let lower = upper.length === s.length ? upper.toLowerCase() : s.toLowerCase();
    if (lower.length !== s.length) lower = s.toLowerCase();
    return lower.length === s.length ? lower : s;
  }
  function fold(text) {
    if (!foldTable) {
      foldTable = new Uint16Array(65536);
      for (let c = 0; c < 65536; c++) {
        foldTable[c] = c >= 0xd800 && c <= 0xdfff ? c : foldOne(String.fromCharCode(c)).charCodeAt(0);
      }
    }
    const out = new Uint16Array(text.length);
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        const pair = text.substr(i, 2);
        let folded = pairFolds.get(pair);
        if (folded === undefined) pairFolds.set(pair, (folded = foldOne(pair)));
        out[i] = folded.charCodeAt(0);
        out[i + 1] = folded.charCodeAt(1);
        i++;
      } else {
        out[i] = foldTable[c];
      }
    }
    let result = '';
    const decoder = new TextDecoder('utf-16le');
    for (let i = 0; i < out.length; i += 1 << 22) {
      result += decoder.decode(out.subarray(i, Math.min(out.length, i + (1 << 22))));
    }
    return result;
  }
  let foldedFiles = null;
  let foldedDirs = null;
  function ensureFolded() {
    if (!foldedFiles) foldedFiles = fold(fileNames.text);
    if (!foldedDirs) foldedDirs = fold(dirNames.text);
  }

  // The hits of `query`: directories as -1 - d, then files. A term with * or ? matches whole
  // names; any other is a substring.
  function search(query) {
    ensureFolded();
    const term = fold(query);
    const hits = [];
    const collect = (folded, table, encode) => {
      if (/[*?]/.test(term)) {
        const pattern = term.replace(/[\\^$.|+()[\]{}]/g, '\\$&').replace(/\*/g, '[^\\0]*')
            .replace(/\?/g, '[^\\0]');
        const re = new RegExp('(?<=^|\\0)' + pattern + '(?=\\0)', 'gu');
        let m;
        while ((m = re.exec(folded)) !== null) {
          hits.push(encode(table.entryAt(m.index)));
          re.lastIndex = table.starts[table.entryAt(m.index) + 1];
        }
      } else {
        let at = folded.indexOf(term);
        while (at >= 0) {
          const entry = table.entryAt(at);
          hits.push(encode(entry));
          at = folded.indexOf(term, table.starts[entry + 1]);
        }
      }
    };
    collect(foldedDirs, dirNames, (d) => -1 - d);
    // A top entry's name is its label and root, which the names table does not hold.
    if (!/[*?]/.test(term)) {
      tops.forEach((d) => { if (fold(topName(dirIndex[d])).includes(term)) hits.unshift(-1 - d); });
    }
    collect(foldedFiles, fileNames, (f) => f);
    return hits;
  }

  // ---- Elements ------------------------------------------------------------------------------

  function make(tag, props, ...kids) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (k === 'text') e.textContent = v;
      else if (k === 'class') e.className = v;
      else e.setAttribute(k, v);
    }
    for (const kid of kids) e.append(kid);
    return e;
  }

  // Rows of one height, only those in sight made; a list taller than the browser lets an element
  // be is scrolled in proportion.
  class VirtualRows {
    constructor(viewport, idPrefix, draw) {
      this.viewport = viewport;
      this.canvas = make('div', { class: 'canvas', role: 'presentation' });
      viewport.append(this.canvas);
      this.idPrefix = idPrefix;
      this.draw = draw;
      this.count = 0;
      this.active = -1;
      this.pool = [];
      this.rowHeight = 24;
      viewport.addEventListener('scroll', () => this.render());
      new ResizeObserver(() => this.render()).observe(viewport);
    }
    static get maxHeight() { return 8000000; }
    setCount(count) {
      this.count = count;
      this.canvas.style.height = Math.min(count * this.rowHeight, VirtualRows.maxHeight) + 'px';
      this.render();
    }
    // The first row's offset into the whole list at the current scroll position.
    virtualTop() {
      const whole = this.count * this.rowHeight;
      const shown = Math.min(whole, VirtualRows.maxHeight);
      const view = this.viewport.clientHeight;
      if (whole <= shown || shown <= view) return this.viewport.scrollTop;
      return this.viewport.scrollTop * (whole - view) / (shown - view);
    }
    render() {
      const top = this.virtualTop();
      const view = this.viewport.clientHeight || 600;
      const first = Math.max(0, Math.floor(top / this.rowHeight));
      const last = Math.min(this.count, Math.ceil((top + view) / this.rowHeight) + 1);
      let used = 0;
      for (let i = first; i < last; i++, used++) {
        let row = this.pool[used];
        if (!row) {
          row = make('div', { class: 'row' });
          this.pool.push(row);
          this.canvas.append(row);
        }
        row.hidden = false;
        row.style.top = (i * this.rowHeight - top + this.viewport.scrollTop) + 'px';
        row.id = this.idPrefix + i;
        row.dataset.item = String(i);
        row.classList.toggle('active', i === this.active);
        this.draw(row, i);
      }
      for (; used < this.pool.length; used++) {
        this.pool[used].hidden = true;
        this.pool[used].removeAttribute('id');
      }
    }
    // Makes row `i` the active one and scrolls it into sight.
    setActive(i) {
      this.active = Math.max(-1, Math.min(i, this.count - 1));
      if (this.active >= 0) {
        const top = this.virtualTop();
        const view = this.viewport.clientHeight;
        const y = this.active * this.rowHeight;
        if (y < top || y + this.rowHeight > top + view) {
          const whole = this.count * this.rowHeight;
          const shown = Math.min(whole, VirtualRows.maxHeight);
          const target = y < top ? y : y + this.rowHeight - view;
          this.viewport.scrollTop = whole <= shown || shown <= view ? target
              : target * (shown - view) / (whole - view);
        }
      }
      this.render();
      return this.active >= 0 ? this.idPrefix + this.active : '';
    }
    itemOf(event) {
      const row = event.target.closest('.row');
      return row && row.dataset.item !== undefined ? Number(row.dataset.item) : -1;
    }
    pageRows() { return Math.max(1, Math.floor(this.viewport.clientHeight / this.rowHeight) - 1); }
  }

  // Up, Down, Home, End, PageUp and PageDown move the active row of `rows`; returns the new one,
  // or -1 for another key.
  function moveKey(event, rows) {
    const a = rows.active;
    switch (event.key) {
      case 'ArrowDown': return Math.min(rows.count - 1, a + 1);
      case 'ArrowUp': return Math.max(0, a - 1);
      case 'Home': return 0;
      case 'End': return rows.count - 1;
      case 'PageDown': return Math.min(rows.count - 1, a + rows.pageRows());
      case 'PageUp': return Math.max(0, a - rows.pageRows());
      default: return -1;
    }
  }

  // ---- The page ------------------------------------------------------------------------------

  const title = make('h1', { id: 'title' });
  const summary = make('p', { id: 'summary' });
  const kindsBox = make('details', { id: 'kinds' }, make('summary', { text: '文件类型统计' }));
  const header = make('header', {}, title, summary, kindsBox);

  const searchBox = make('input', { id: 'search', type: 'search', autocomplete: 'off',
                                    'aria-controls': 'hits', spellcheck: 'false' });
  const searchCount = make('span', { id: 'search-count', role: 'status' });
  const searchBar = make('div', { id: 'search-bar', role: 'search' },
                         make('label', { for: 'search', text: '搜索' }), searchBox,
                         make('span', { id: 'search-help', class: 'meta',
                                        text: '名称的一部分，或含 * ? 的通配符' }),
                         searchCount);
  searchBox.setAttribute('aria-describedby', 'search-help');
  const hitsView = make('div', { id: 'hits', class: 'viewport', role: 'listbox', tabindex: '0',
                                 'aria-label': '搜索结果' });
  const hitsPane = make('section', { id: 'hits-pane', 'aria-label': '搜索结果' }, hitsView);
  hitsPane.hidden = true;

  const sortByName = make('button', { type: 'button', id: 'tree-sort-name', 'aria-pressed': 'true',
                                      text: '按名称排序' });
  const sortBySize = make('button', { type: 'button', id: 'tree-sort-size', 'aria-pressed': 'false',
                                      text: '按大小排序' });
  const treeView = make('div', { id: 'tree', class: 'viewport', role: 'tree', tabindex: '0',
                                 'aria-label': '文件夹' });
  const treePane = make('nav', { id: 'tree-pane', 'aria-label': '文件夹' },
                        make('div', { class: 'bar', role: 'toolbar', 'aria-label': '文件夹排序' },
                             sortByName, sortBySize),
                        treeView);

  const crumbList = make('ol');
  const fileCountText = make('p', { id: 'file-count', role: 'status' });
  const COLUMNS = [['name', '名称'], ['size', '大小'], ['modified', '修改时间'], ['attributes', '属性']];
  const columnHeads = COLUMNS.map(([key, label]) => make(
      'span', { role: 'columnheader', class: 'colhead' + (key === 'size' ? ' num' : ''),
                'data-key': key },
      make('button', { type: 'button', id: 'sort-' + key, text: label })));
  const fileView = make('div', { id: 'file-rows', class: 'viewport', role: 'rowgroup' });
  const fileGrid = make('div', { id: 'files', role: 'grid', tabindex: '0', 'aria-label': '文件',
                                 'aria-readonly': 'true', class: 'grid' },
                        make('div', { role: 'rowgroup' },
                             make('div', { role: 'row', class: 'colheads', 'aria-rowindex': '1' },
                                  ...columnHeads)),
                        fileView);
  fileGrid.style.display = 'flex';
  fileGrid.style.flexDirection = 'column';
  fileGrid.style.flex = '1';
  fileGrid.style.minHeight = '0';
  const filesPane = make('section', { id: 'files-pane', 'aria-label': '文件' },
                         make('div', { class: 'bar' },
                              make('nav', { id: 'crumbs', 'aria-label': '路径' }, crumbList),
                              fileCountText),
                         fileGrid);
  document.body.append(searchBar, header, hitsPane, make('main', {}, treePane, filesPane));

  // ---- The tree ------------------------------------------------------------------------------

  let treeOrder = 'name';
  const expanded = new Uint8Array(dirCount);
  const sortedChildren = new Map();  // directory -> its children by size
  let treeRows = new Int32Array(0);
  let treeDepth = new Uint8Array(0);
  let selectedDir = -1;

  function childrenOf(d) {
    const list = children.subarray(childStart[d], childStart[d + 1]);
    if (treeOrder === 'name') return list;
    let sorted = sortedChildren.get(d);
    if (!sorted) {
      sorted = Int32Array.from(list).sort((a, b) => dirTreeBytes[b] - dirTreeBytes[a] || a - b);
      sortedChildren.set(d, sorted);
    }
    return sorted;
  }
  function topsInOrder() {
    const list = Int32Array.from(tops);
    return treeOrder === 'name' ? list : list.sort((a, b) => dirTreeBytes[b] - dirTreeBytes[a] || a - b);
  }
  // The rows the tree shows: every top entry and the children of each expanded directory.
  function flattenTree() {
    const rows = [];
    const depth = [];
    const stack = [];
    const pushList = (list, level) => {
      for (let i = list.length - 1; i >= 0; i--) stack.push(list[i], level);
    };
    pushList(topsInOrder(), 1);
    while (stack.length) {
      const level = stack.pop();
      const d = stack.pop();
      rows.push(d);
      depth.push(level);
      if (expanded[d] && childCount(d) > 0) pushList(childrenOf(d), level + 1);
    }
    treeRows = Int32Array.from(rows);
    treeDepth = Uint8Array.from(depth, (v) => Math.min(v, 255));
    tree.setCount(treeRows.length);
  }
  const tree = new VirtualRows(treeView, 'tree-row-', (row, i) => {
    const d = treeRows[i];
    row.setAttribute('role', 'treeitem');
    row.setAttribute('aria-level', String(treeDepth[i]));
    row.setAttribute('aria-selected', String(d === selectedDir));
    if (childCount(d) > 0) row.setAttribute('aria-expanded', String(!!expanded[d]));
    else row.removeAttribute('aria-expanded');
    row.style.paddingLeft = (8 + 16 * (treeDepth[i] - 1)) + 'px';
    const twisty = make('span', { class: 'twisty', 'aria-hidden': 'true',
                                  text: childCount(d) > 0 ? (expanded[d] ? '▾' : '▸') : '' });
    const parts = [twisty, make('span', { class: 'name', text: dirName(d) }),
                   make('span', { class: 'meta', text: dirTreeFiles[d] + ' 个文件，' +
                                  dirTexts.get(3 * d + 1) + ' 字节' })];
    if (dirListing[d] !== 0) {
      const reason = dirTexts.get(3 * d + 2);
      parts.push(make('span', { class: 'note',
                                text: LISTING_NOTES[dirListing[d]] + (reason ? '：' + reason : '') }));
    }
    row.replaceChildren(...parts);
  });

  function setExpanded(d, open) {
    if (childCount(d) === 0 || !!expanded[d] === open) return;
    expanded[d] = open ? 1 : 0;
    flattenTree();
  }
  function treeRowOf(d) {
    for (let i = 0; i < treeRows.length; i++) if (treeRows[i] === d) return i;
    return -1;
  }
  function setTreeActive(i) {
    treeView.setAttribute('aria-activedescendant', tree.setActive(i));
  }

  // Shows directory `d`: its files, its breadcrumbs, its index's summary, its place in the tree
  // (its parents expanded) and, unless asked not to, its fragment in the address.
  function openDir(d, how = {}) {
    let changed = false;
    for (let p = dirParents[d]; p >= 0; p = dirParents[p]) {
      if (!expanded[p]) { expanded[p] = 1; changed = true; }
    }
    if (changed) flattenTree();
    selectedDir = d;
    setTreeActive(treeRowOf(d));
    showSummary(dirIndex[d]);
    showCrumbs(d);
    showFiles(d, how.file === undefined ? -1 : how.file);
    if (how.address !== false) {
      const hash = fragmentOf(d);
      if (location.hash !== hash) history.replaceState(null, '', hash);
    }
  }

  treeView.addEventListener('click', (event) => {
    const i = tree.itemOf(event);
    if (i < 0) return;
    const d = treeRows[i];
    if (event.target.classList.contains('twisty')) setExpanded(d, !expanded[d]);
    openDir(d);
  });
  treeView.addEventListener('keydown', (event) => {
    if (treeRows.length === 0) return;
    let i = tree.active < 0 ? 0 : tree.active;
    const d = treeRows[i];
    const moved = moveKey(event, tree);
    if (moved >= 0) {
      i = moved;
    } else if (event.key === 'ArrowRight') {
      if (childCount(d) > 0 && !expanded[d]) setExpanded(d, true);
      else if (childCount(d) > 0) i += 1;
    } else if (event.key === 'ArrowLeft') {
      if (expanded[d] && childCount(d) > 0) setExpanded(d, false);
      else if (dirParents[d] >= 0) i = treeRowOf(dirParents[d]);
    } else if (event.key === 'Enter' || event.key === ' ') {
      setExpanded(d, !expanded[d]);
    } else {
      return;
    }
    event.preventDefault();
    openDir(treeRows[i]);
  });
  treeView.addEventListener('focus', () => {
    if (tree.active < 0 && treeRows.length) setTreeActive(0);
  });

  function setTreeOrder(order) {
    treeOrder = order;
    sortByName.setAttribute('aria-pressed', String(order === 'name'));
    sortBySize.setAttribute('aria-pressed', String(order === 'size'));
    flattenTree();
    if (selectedDir >= 0) setTreeActive(treeRowOf(selectedDir));
  }
  sortByName.addEventListener('click', () => setTreeOrder('name'));
  sortBySize.addEventListener('click', () => setTreeOrder('size'));

  // ---- The summary and the crumbs ------------------------------------------------------------

  let summaryShown = -1;
  function showSummary(i) {
    if (summaryShown === i) return;
    summaryShown = i;
    const index = indexes[i];
    title.textContent = topName(i);
    document.title = topName(i) + ' — 索引';
    let text = index.summaryDirs + ' 个目录，' + index.summaryFiles + ' 个文件，' + index.bytes +
        ' 字节，' + index.summaryKinds + ' 种扩展名';
    if (index.stopped) text += '；索引中途停止，' + index.notIndexed + ' 个目录未索引';
    const details = [index.fileSystem, index.started, index.version ? 'quorvel ' + index.version : '']
        .filter((s) => s).join('，');
    summary.textContent = text + (details ? '（' + details + '）' : '');
    kindsBox.open = false;
    kindsBox.replaceChildren(make('summary', { text: '文件类型统计（' + index.kinds + ' 种）' }));
  }
  kindsBox.addEventListener('toggle', () => {
    if (!kindsBox.open || kindsBox.querySelector('table')) return;
    const index = indexes[summaryShown];
    const body = make('tbody');
    for (let k = index.firstKind; k < index.firstKind + index.kinds; k++) {
      body.append(make('tr', {}, make('td', { class: 'name', text: kindText(k, 0) || '（无扩展名）' }),
                       make('td', { text: String(kindFiles[k]) }),
                       make('td', { text: kindText(k, 1) })));
    }
    kindsBox.append(make('div', { id: 'kinds-scroll' }, make('table', {},
        make('thead', {}, make('tr', {}, make('th', { text: '扩展名' }), make('th', { text: '文件数' }),
                               make('th', { text: '字节' }))), body)));
  });

  function showCrumbs(d) {
    const chain = [];
    for (let p = d; p >= 0; p = dirParents[p]) chain.push(p);
    chain.reverse();
    crumbList.replaceChildren(...chain.map((p) => {
      const link = make('a', { href: fragmentOf(p), class: 'name', text: dirName(p) });
      if (p === d) link.setAttribute('aria-current', 'location');
      return make('li', {}, link);
    }));
  }

  // ---- The files -----------------------------------------------------------------------------

  let fileOrder = new Int32Array(0);
  let fileSort = { key: 'name', descending: false };
  let filesDir = -1;
  const fileRows = new VirtualRows(fileView, 'file-row-', (row, i) => {
    const f = fileOrder[i];
    row.className = 'row filerow' + (i === fileRows.active ? ' active' : '');
    row.setAttribute('role', 'row');
    row.setAttribute('aria-rowindex', String(i + 2));
    const link = fileAttributes[f] & 64 ? ' →' : '';
    row.replaceChildren(
        make('span', { role: 'gridcell', class: 'name', text: fileNames.get(f) }),
        make('span', { role: 'gridcell', class: 'num', text: sizeText(f) }),
        make('span', { role: 'gridcell', text: timeText(fileModified[f], fileOffsets[f]) }),
        make('span', { role: 'gridcell', text: attributeText(fileAttributes[f]) + link }));
  });

  function sortFiles() {
    const [begin, end] = filesOf(filesDir);
    const order = new Int32Array(end - begin);
    for (let i = 0; i < order.length; i++) order[i] = begin + i;
    const { key, descending } = fileSort;
    // The index lists each directory's files sorted by name already.
    let compare = null;
    if (key === 'size') compare = (a, b) => sizeNumber(a) - sizeNumber(b) || a - b;
    if (key === 'modified') {
      const utc = (f) => (Number.isNaN(fileModified[f]) ? -Infinity : fileModified[f] - 1000 * fileOffsets[f]);
      compare = (a, b) => utc(a) - utc(b) || a - b;
    }
    if (key === 'attributes') {
      compare = (a, b) => {
        const x = attributeText(fileAttributes[a]);
        const y = attributeText(fileAttributes[b]);
        return x < y ? -1 : x > y ? 1 : a - b;
      };
    }
    if (compare) order.sort(compare);
    if (descending) order.reverse();
    fileOrder = order;
    for (const head of columnHeads) {
      head.setAttribute('aria-sort', head.dataset.key === key ? (descending ? 'descending' : 'ascending') : 'none');
    }
  }
  function showFiles(d, file) {
    if (filesDir !== d) {
      filesDir = d;
      sortFiles();
      fileView.scrollTop = 0;
    }
    fileGrid.setAttribute('aria-rowcount', String(fileOrder.length + 1));
    fileRows.active = -1;
    fileRows.setCount(fileOrder.length);
    fileCountText.textContent = fileOrder.length + ' 个文件';
    if (file >= 0) fileGrid.setAttribute('aria-activedescendant', fileRows.setActive(fileOrder.indexOf(file)));
    else fileGrid.removeAttribute('aria-activedescendant');
  }
  for (const head of columnHeads) {
    head.firstChild.addEventListener('click', () => {
      const key = head.dataset.key;
      fileSort = { key, descending: fileSort.key === key ? !fileSort.descending : key !== 'name' };
      const active = fileRows.active >= 0 ? fileOrder[fileRows.active] : -1;
      sortFiles();
      showFiles(filesDir, active);
    });
  }
  fileGrid.addEventListener('keydown', (event) => {
    if (event.target !== fileGrid || fileRows.count === 0) return;
    const i = moveKey(event, fileRows);
    if (i < 0) return;
    event.preventDefault();
    fileGrid.setAttribute('aria-activedescendant', fileRows.setActive(i));
  });
  fileGrid.addEventListener('focus', () => {
    if (fileRows.active < 0 && fileRows.count) fileGrid.setAttribute('aria-activedescendant', fileRows.setActive(0));
  });
  fileView.addEventListener('click', (event) => {
    const i = fileRows.itemOf(event);
    if (i >= 0) fileGrid.setAttribute('aria-activedescendant', fileRows.setActive(i));
  });

  // ---- The search ----------------------------------------------------------------------------

  let hits = [];
  const hitRows = new VirtualRows(hitsView, 'hit-', (row, i) => {
    const h = hits[i];
    row.className = 'row hit' + (i === hitRows.active ? ' active' : '');
    row.setAttribute('role', 'option');
    row.setAttribute('aria-posinset', String(i + 1));
    row.setAttribute('aria-setsize', String(hits.length));
    row.setAttribute('aria-selected', String(i === hitRows.active));
    if (h < 0) {
      const d = -1 - h;
      const where = dirParents[d] >= 0 ? dirPath(dirParents[d]) : '';
      row.replaceChildren(make('span', { class: 'name', text: dirName(d) + '/' }),
                          make('span', { class: 'where name', text: where }));
    } else {
      row.replaceChildren(make('span', { class: 'name', text: fileNames.get(h) }),
                          make('span', { class: 'where name', text: dirPath(folderOf(h)) }));
    }
  });
  let searchTimer = 0;
  function runSearch() {
    searchTimer = 0;
    const query = searchBox.value;
    if (query === '') {
      hits = [];
      hitsPane.hidden = true;
      searchCount.textContent = '';
      hitsView.dataset.query = '';
      return;
    }
    hits = search(query);
    hitsPane.hidden = false;
    hitRows.active = -1;
    hitsView.scrollTop = 0;
    hitRows.setCount(hits.length);
    hitsView.removeAttribute('aria-activedescendant');
    searchCount.textContent = hits.length + ' 个结果';
    hitsView.dataset.query = query;  // the query whose hits are shown
  }
  function goToHit(i) {
    const h = hits[i];
    if (h === undefined) return;
    if (h < 0) {
      openDir(-1 - h);
      treeView.focus();
    } else {
      openDir(folderOf(h), { file: h });
      fileGrid.focus();
    }
  }
  searchBox.addEventListener('input', () => {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(runSearch, 30);
  });
  searchBox.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      if (searchTimer) { clearTimeout(searchTimer); runSearch(); }
      goToHit(0);
    } else if (event.key === 'ArrowDown' && hits.length) {
      hitsView.focus();
      hitsView.setAttribute('aria-activedescendant', hitRows.setActive(0));
    } else if (event.key === 'Escape') {
      searchBox.value = '';
      runSearch();
    } else {
      return;
    }
    event.preventDefault();
  });
  hitsView.addEventListener('keydown', (event) => {
    if (hits.length === 0) return;
    if (event.key === 'Enter') {
      goToHit(hitRows.active < 0 ? 0 : hitRows.active);
    } else if (event.key === 'Escape') {
      searchBox.focus();
    } else {
      const i = moveKey(event, hitRows);
      if (i < 0) return;
      hitsView.setAttribute('aria-activedescendant', hitRows.setActive(i));
    }
    event.preventDefault();
  });
  hitsView.addEventListener('click', (event) => {
    const i = hitRows.itemOf(event);
    if (i < 0) return;
    hitRows.setActive(i);
    goToHit(i);
  });

  // ---- Start ---------------------------------------------------------------------------------

  window.addEventListener('hashchange', () => {
    const d = dirOfFragment(location.hash);
    if (d >= 0) openDir(d, { address: false });
  });
  tops.forEach((d) => { expanded[d] = 1; });
  flattenTree();
  if (dirCount > 0) {
    const wanted = dirOfFragment(location.hash);
    openDir(wanted >= 0 ? wanted : tops[0], { address: wanted >= 0 ? false : undefined });
  }
  document.documentElement.dataset.ready = String(performance.now());
  // The search's folded names are made while the reader looks at the page.
  setTimeout(ensureFolded, 50);
})();
