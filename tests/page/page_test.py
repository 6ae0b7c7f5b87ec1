#!/usr/bin/python3
"""The browsable page (quorvel-index --output-format page) in headless Chromium.

page_test.py QUORVEL_INDEX: makes small trees, writes their pages from a walk and from saved
JSON Lines indexes, opens them from disk and uses them as a reader would: the folder tree and its
totals, a folder's files against the index's own facts, sorting, the search, the fragment links,
the keyboard alone, a hostile tree whose names are markup and every byte value, and several
indexes in one page.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

PROGRAM = None
MARKUP_NAMES = ["<img src=x onerror=alert(1)>", "</script>", "<script>alert(2)</script>",
                "&amp;&lt;", "\"'><svg onload=alert(3)>"]


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1200,900", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def run(*args, tz="America/New_York"):
    env = dict(os.environ, TZ=tz, LC_ALL="C.UTF-8")
    done = subprocess.run([PROGRAM, *args], env=env, capture_output=True)
    if done.returncode != 0:
        raise AssertionError(f"quorvel-index {args} failed: {done.stderr.decode(errors='replace')}")
    return done


def records(jsonl):
    with open(jsonl, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def make_file(path, size, mtime):
    with open(path, "wb") as f:
        f.truncate(size)
    os.utime(path, (mtime, mtime))


def make_mixed_tree(root):
    """A tree of mixed names, sizes and times (a summer and a winter time in New York)."""
    os.makedirs(os.path.join(root, "docs", "old"))
    os.makedirs(os.path.join(root, "Photos 旅行"))
    os.makedirs(os.path.join(root, "empty"))
    make_file(os.path.join(root, "readme.txt"), 100, 1783000000.25)
    make_file(os.path.join(root, "docs", "Report.DOC"), 200, 1765000000)
    make_file(os.path.join(root, "docs", "ÄRGER.txt"), 50, 1751372400)
    make_file(os.path.join(root, "docs", "notes"), 7, 1700000000)
    make_file(os.path.join(root, "docs", "old", "ΣΟΦΙΑ.md"), 3000, 1600000000)
    for i in range(30):
        make_file(os.path.join(root, "Photos 旅行", f"IMG_{i:04}.JPG"), 1000 + 37 * i,
                  1500000000 + 86400 * i)
    os.chmod(os.path.join(root, "docs", "notes"), 0o444)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvel-page-")
        cls.browser = start_browser(os.path.join(cls.work, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def open(self, page, fragment=""):
        b = self.browser
        b.get("file://" + page + fragment)
        WebDriverWait(b, 20).until(
            lambda d: d.execute_script("return document.documentElement.dataset.ready"))
        return b

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def tree_rows(self):
        return self.js("""return [...document.querySelectorAll('#tree .row:not([hidden])')]
            .map(r => ({name: r.querySelector('.name').textContent,
                        meta: r.querySelector('.meta').textContent,
                        level: r.getAttribute('aria-level'), id: r.id,
                        selected: r.getAttribute('aria-selected')}))""")

    def file_rows(self):
        return self.js("""return [...document.querySelectorAll('#file-rows .row:not([hidden])')]
            .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
            .map(r => [...r.children].map(c => c.textContent))""")

    def all_file_rows(self):
        """Every row of the file list, scrolled through (only the rows in sight are made)."""
        rows = {}
        self.js("""const v = document.getElementById('file-rows');
                   v.scrollTop = 0; v.dispatchEvent(new Event('scroll'))""")
        while True:
            for index, cells in self.js("""return [...document.querySelectorAll('#file-rows .row:not([hidden])')]
                    .map(r => [r.getAttribute('aria-rowindex'), [...r.children].map(c => c.textContent)])"""):
                rows[int(index)] = cells
            if self.js("""const v = document.getElementById('file-rows');
                    if (v.scrollTop + v.clientHeight >= v.scrollHeight) return true;
                    v.scrollTop += v.clientHeight;
                    v.dispatchEvent(new Event('scroll'));  // drawn now, not at the next frame
                    return false"""):
                break
        return [rows[i] for i in sorted(rows)]

    def click_tree(self, name):
        rows = self.browser.find_elements(By.CSS_SELECTOR, "#tree .row:not([hidden])")
        for row in rows:
            if row.find_element(By.CSS_SELECTOR, ".name").text == name:
                row.click()
                return
        self.fail(f"no folder {name!r} in the tree: {[r.text for r in rows]}")

    def type_search(self, text):
        box = self.browser.find_element(By.ID, "search")
        box.clear()
        box.send_keys(text)
        WebDriverWait(self.browser, 10).until(lambda d: d.execute_script(
            "return document.getElementById('hits').dataset.query === arguments[0]", text))
        return self.js("""return [...document.querySelectorAll('#hits .row:not([hidden])')]
            .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
            .map(r => [r.children[0].textContent, r.children[1].textContent])""")

    def assert_quiet(self):
        """No dialog opened, nothing loaded or sent, no markup made from names, no errors."""
        b = self.browser
        with self.assertRaises(NoAlertPresentException):
            b.switch_to.alert.text
        self.assertEqual(self.js("return performance.getEntriesByType('resource').length"), 0)
        self.assertEqual(self.js("return document.querySelectorAll('img, svg, iframe').length"), 0)
        self.assertEqual(self.js("return document.scripts.length"), 1)  # the page's own
        errors = [e for e in b.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])

    def mixed_pages(self):
        root = os.path.join(self.work, "mixed")
        if not os.path.isdir(root):
            make_mixed_tree(root)
            run("--root-dir", root, "--output-format", "page", "--output-path",
                os.path.join(self.work, "walk"))
            run("--root-dir", root, "--output-format", "jsonl", "--output-path",
                os.path.join(self.work, "mixed-index"))
            # The page shows the times the index shows, whatever zone the browser is in.
            run("--from-index", os.path.join(self.work, "mixed-index.jsonl"), "--output-format",
                "page")
        return (root, records(os.path.join(self.work, "mixed-index.jsonl")),
                [os.path.join(self.work, "walk.html"), os.path.join(self.work, "mixed-index.html")])

    def test_tree_and_files_match_the_index(self):
        root, index, pages = self.mixed_pages()
        trees = {r["path"]: r for r in index if r["type"] == "tree"}
        files = [r for r in index if r["type"] == "file"]
        for page in pages:
            with self.subTest(page=os.path.basename(page)):
                self.open(page)
                rows = self.tree_rows()
                self.assertEqual([r["name"] for r in rows],
                                 [root, "docs", "empty", "Photos 旅行"])  # the index's order
                by_name = {r["name"]: r for r in rows}
                for path, name in [("", root), ("docs", "docs"), ("Photos 旅行", "Photos 旅行"),
                                   ("empty", "empty")]:
                    t = trees[path]
                    self.assertEqual(by_name[name]["meta"],
                                     f"{t['files']} 个文件，{t['bytes']} 字节")
                self.assertEqual(by_name["docs"]["level"], "2")
                self.click_tree("docs")
                want = [[f["path"].split("/")[-1], str(f["size"]), f["modified"], f["attributes"]]
                        for f in files if f["path"].count("/") == 1 and f["path"].startswith("docs/")]
                self.assertEqual(self.file_rows(), want)
                self.assertEqual(self.js("return document.getElementById('file-count').textContent"),
                                 "3 个文件")
                self.assertIn("-05:00", want[1][2] + want[0][2])  # a winter time among them
                crumbs = self.js("return [...document.querySelectorAll('#crumbs a')].map(a => a.textContent)")
                self.assertEqual(crumbs, [root, "docs"])
                summary = self.js("return document.getElementById('summary').textContent")
                s = index[-1]
                self.assertTrue(summary.startswith(
                    f"{s['dirs']} 个目录，{s['files']} 个文件，{s['bytes']} 字节，{s['kinds']} 种扩展名"), summary)
                self.browser.find_element(By.CSS_SELECTOR, "#kinds summary").click()
                WebDriverWait(self.browser, 5).until(
                    lambda d: self.js("return document.querySelector('#kinds tbody') !== null"))
                kinds = self.js("return [...document.querySelectorAll('#kinds tbody tr')]"
                                ".map(r => [...r.children].map(c => c.textContent))")
                self.assertEqual(kinds, [[k["extension"] or "（无扩展名）", str(k["files"]), str(k["bytes"])]
                                         for k in index if k["type"] == "kind"])
                self.assert_quiet()

    def test_sorting_by_size(self):
        _, index, pages = self.mixed_pages()
        self.open(pages[1])
        self.click_tree("Photos 旅行")
        self.browser.find_element(By.ID, "sort-size").click()
        sizes = [int(r[1]) for r in self.file_rows()]
        self.assertGreater(len(sizes), 10)
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        self.assertEqual(self.js("return document.querySelector('[data-key=size]').getAttribute('aria-sort')"),
                         "descending")
        self.browser.find_element(By.ID, "sort-size").click()
        sizes = [int(r[1]) for r in self.file_rows()]
        self.assertEqual(sizes, sorted(sizes))
        # The tree by size: the biggest subtree first.
        self.browser.find_element(By.ID, "tree-sort-size").click()
        trees = {r["path"]: r["bytes"] for r in index if r["type"] == "tree" and r["path"].count("/") == 0 and r["path"]}
        names = [r["name"] for r in self.tree_rows()][1:4]
        self.assertEqual(names, sorted(trees, key=lambda p: -trees[p]))

    def test_search_folds_case_and_takes_wildcards(self):
        root, _, pages = self.mixed_pages()
        self.open(pages[0])
        cases = [
            ("ärger", [["ÄRGER.txt", f"{root}/docs"]]),     # beyond ASCII
            ("σοφια", [["ΣΟΦΙΑ.md", f"{root}/docs/old"]]),  # Greek, final sigma folded alike
            ("REPORT.doc", [["Report.DOC", f"{root}/docs"]]),
            ("*.doc", [["Report.DOC", f"{root}/docs"]]),
            ("*.do", []),                                   # a wildcard covers the whole name
            ("img_002?.jpg", [[f"IMG_002{i}.JPG", f"{root}/Photos 旅行"] for i in range(10)]),
            ("old", [["old/", f"{root}/docs"]]),            # a directory is a hit too
            ("旅行", [["Photos 旅行/", root]]),
            ("no such name", []),
        ]
        for query, want in cases:
            with self.subTest(query=query):
                self.assertEqual(self.type_search(query), want)
        self.assertEqual(self.js("return document.getElementById('search-count').textContent"),
                         "0 个结果")
        # Enter goes to the first hit's folder with the file chosen; a directory's hit opens it.
        self.type_search("ärger")
        self.browser.find_element(By.ID, "search").send_keys(Keys.ENTER)
        self.assertTrue(self.browser.current_url.endswith("#/docs"))
        active = self.js("return document.getElementById(document.getElementById('files')"
                         ".getAttribute('aria-activedescendant')).children[0].textContent")
        self.assertEqual(active, "ÄRGER.txt")
        self.type_search("old")
        self.browser.find_element(By.CSS_SELECTOR, "#hits .row").click()
        self.assertTrue(self.browser.current_url.endswith("#/docs/old"))
        self.assertEqual([r[0] for r in self.file_rows()], ["ΣΟΦΙΑ.md"])

    def test_fragment_opens_its_folder(self):
        root, _, pages = self.mixed_pages()
        b = self.open(pages[0])
        self.click_tree("Photos 旅行")
        url = b.current_url
        self.assertTrue(url.endswith("#/Photos%20%E6%97%85%E8%A1%8C"), url)
        link = self.js("return document.querySelector('#crumbs a[aria-current]').getAttribute('href')")
        self.assertEqual(link, "#/Photos%20%E6%97%85%E8%A1%8C")
        for fragment, crumbs in [("#/docs/old", [root, "docs", "old"]),
                                 ("#/Photos 旅行", [root, "Photos 旅行"]), ("#/", [root])]:
            with self.subTest(fragment=fragment):
                b.get("about:blank")
                self.open(pages[0], fragment)
                self.assertEqual(self.js("return [...document.querySelectorAll('#crumbs a')]"
                                         ".map(a => a.textContent)"), crumbs)
        # A crumb is a link: following it opens that folder.
        b.find_element(By.CSS_SELECTOR, "#tree").click()
        self.open(pages[0], "#/docs/old")
        b.find_elements(By.CSS_SELECTOR, "#crumbs a")[1].click()
        WebDriverWait(b, 5).until(lambda d: len(self.file_rows()) == 3)
        self.assertEqual([r[0] for r in self.file_rows()], ["notes", "Report.DOC", "ÄRGER.txt"])

    def test_keyboard_alone(self):
        root, _, pages = self.mixed_pages()
        b = self.open(pages[0])
        keys = ActionChains(b)
        # Tab reaches the search box first; a hit is chosen with the arrows and Enter.
        keys.send_keys(Keys.TAB).send_keys("img_0029").perform()
        WebDriverWait(b, 5).until(lambda d: self.js(
            "return document.getElementById('search-count').textContent") == "1 个结果")
        self.assertEqual(self.js("return document.activeElement.id"), "search")
        ActionChains(b).send_keys(Keys.ARROW_DOWN).perform()
        self.assertEqual(self.js("return document.activeElement.id"), "hits")
        ActionChains(b).send_keys(Keys.ENTER).perform()
        self.assertEqual(self.js("return document.activeElement.id"), "files")
        self.assertEqual(self.js("return document.querySelector('#crumbs a[aria-current]').textContent"),
                         "Photos 旅行")
        # In the file list the arrows move the active row, which the screen reader is told of.
        ActionChains(b).send_keys(Keys.HOME).send_keys(Keys.ARROW_DOWN).perform()
        active = self.js("return document.getElementById(document.activeElement"
                         ".getAttribute('aria-activedescendant')).children[0].textContent")
        self.assertEqual(active, "IMG_0001.JPG")
        # The sort buttons are buttons: Tab reaches them, Enter presses them.
        ActionChains(b).send_keys(Keys.TAB).perform()
        self.assertEqual(self.js("return document.activeElement.id"), "sort-name")
        ActionChains(b).send_keys(Keys.ENTER).perform()
        self.assertEqual([r[0] for r in self.all_file_rows()],
                         [f"IMG_{i:04}.JPG" for i in reversed(range(30))])
        # The tree: focus it, walk it with the arrows; the folder chosen shows its files.
        self.js("document.getElementById('tree').focus()")
        ActionChains(b).send_keys(Keys.HOME).perform()
        self.assertEqual(self.js("return document.querySelector('#crumbs a[aria-current]').textContent"), root)
        ActionChains(b).send_keys(Keys.ARROW_DOWN).perform()
        self.assertEqual(self.js("return document.querySelector('#crumbs a[aria-current]').textContent"), "docs")
        ActionChains(b).send_keys(Keys.ARROW_RIGHT).perform()  # expands docs
        self.assertIn("old", [r["name"] for r in self.tree_rows()])
        ActionChains(b).send_keys(Keys.ARROW_RIGHT).perform()  # into its first child
        self.assertEqual(self.js("return document.querySelector('#crumbs a[aria-current]').textContent"), "old")
        ActionChains(b).send_keys(Keys.ARROW_LEFT).perform()   # back to the parent
        self.assertEqual(self.js("return document.querySelector('#crumbs a[aria-current]').textContent"), "docs")
        ActionChains(b).send_keys(Keys.ARROW_LEFT).perform()   # collapses it
        self.assertNotIn("old", [r["name"] for r in self.tree_rows()])
        tree = self.js("""const t = document.getElementById('tree');
            const a = document.getElementById(t.getAttribute('aria-activedescendant'));
            return [t.getAttribute('role'), a.getAttribute('role'), a.getAttribute('aria-expanded'),
                    document.querySelector('label[for=search]') !== null]""")
        self.assertEqual(tree, ["tree", "treeitem", "false", True])

    def test_hostile_names_stay_text(self):
        root = os.path.join(self.work, "hostile").encode()
        os.makedirs(root)
        names = [bytes([b]) + b"_" for b in range(1, 256) if b != 0x2F]
        for name in names:
            open(os.path.join(root, name), "wb").close()
        for name in MARKUP_NAMES:
            os.makedirs(os.path.join(root, name.encode().replace(b"/", b"\\")), exist_ok=True)
            open(os.path.join(root, name.encode().replace(b"/", b"\\"), name.encode().replace(b"/", b"\\") + b".txt"), "wb").close()
        # Two folders whose names show the same text (each bad byte as U+FFFD).
        os.makedirs(os.path.join(root, b"\xff"))
        os.makedirs(os.path.join(root, b"\xfe"))
        open(os.path.join(root, b"\xfe", b"inside"), "wb").close()
        page = os.path.join(self.work, "hostile.html")
        run("--root-dir", root, "--output-format", "page", "--output-path", page,
            "--attr-hidden", "--attr-system")
        b = self.open(page)
        shown = [r[0] for r in self.all_file_rows()]
        self.assertEqual(len(shown), len(names))
        for name in names:
            self.assertIn(name.decode("utf-8", errors="replace"), shown)
        folders = [r["name"] for r in self.tree_rows()]
        for name in MARKUP_NAMES:
            self.assertIn(name.replace("/", "\\"), folders)
            self.click_tree(name.replace("/", "\\"))
            self.assertEqual([r[0] for r in self.file_rows()], [name.replace("/", "\\") + ".txt"])
        self.assertEqual(folders.count("\ufffd"), 2)
        hits = self.type_search("<img")
        self.assertEqual(len(hits), 2)
        self.type_search("</script>")
        # The two folders get different fragments, and each fragment opens its own folder.
        fragments = []
        for row in b.find_elements(By.CSS_SELECTOR, "#tree .row:not([hidden])"):
            if row.find_element(By.CSS_SELECTOR, ".name").text == "\ufffd":
                row.click()
                fragments.append((b.current_url.split("#", 1)[1], len(self.file_rows())))
        self.assertEqual(sorted(fragments), [("/%FE", 1), ("/%FF", 0)])
        self.open(page, "#/%FE")
        self.assertEqual([r[0] for r in self.file_rows()], ["inside"])
        self.assert_quiet()

    def test_several_indexes_in_one_page(self):
        _, _, _ = self.mixed_pages()
        second = os.path.join(self.work, "second")
        os.makedirs(os.path.join(second, "docs"))
        make_file(os.path.join(second, "docs", "other.txt"), 5, 1700000000)
        run("--root-dir", second, "--output-format", "jsonl", "--output-path", second + "-index")
        page = os.path.join(self.work, "both.html")
        run("--from-index", os.path.join(self.work, "mixed-index.jsonl"), "--from-index",
            second + "-index.jsonl", "--output-format", "page", "--output-path", page)
        b = self.open(page)
        tops = [r["name"] for r in self.tree_rows() if r["level"] == "1"]
        self.assertEqual(tops, [os.path.join(self.work, "mixed"), second])
        # The fragment names the index: the two "docs" folders differ.
        self.open(page, "#2/docs")
        self.assertEqual([r[0] for r in self.file_rows()], ["other.txt"])
        self.assertEqual(self.js("return document.getElementById('title').textContent"), second)
        self.open(page, "#1/docs")
        self.assertEqual(len(self.file_rows()), 3)
        self.click_tree(second)
        self.assertTrue(b.current_url.endswith("#2/"), b.current_url)
        self.assertEqual(self.type_search("other"), [["other.txt", second + "/docs"]])
        self.assertEqual(len(self.type_search("*.txt")), 3)
        self.assert_quiet()

    def search_catalogue(self):
        """A catalogue of the mixed tree's index and of a second one; returns it and the two."""
        _, mixed, _ = self.mixed_pages()
        catalogue = os.path.join(self.work, "catalogue.sqlite")
        other = os.path.join(self.work, "other-drive")
        if not os.path.exists(catalogue):
            os.makedirs(os.path.join(other, "docs", "deep", "er"))
            os.makedirs(os.path.join(other, "music"))
            make_file(os.path.join(other, "docs", "deep", "er", "letter.txt"), 12345, 1650000000)
            make_file(os.path.join(other, "docs", "plan.odt"), 40, 1650000000)
            make_file(os.path.join(other, "music", "song.txt"), 9, 1690000000)
            make_file(os.path.join(other, "music", "song.ogg"), 99999, 1690000000)
            run("--root-dir", other, "--output-format", "jsonl", "--output-path", other + "-index")
            run("--catalogue", catalogue, "--catalogue-add",
                os.path.join(self.work, "mixed-index.jsonl"), other + "-index.jsonl")
        return catalogue, mixed, records(other + "-index.jsonl")

    def top_name(self, index):
        head = index[0]
        label = head.get("volume", {}).get("label", "")
        return f"{label} ({head['root']})" if label else head["root"]

    def test_search_page_holds_the_hits_of_each_index(self):
        catalogue, mixed, other = self.search_catalogue()
        page = os.path.join(self.work, "search.html")
        run("--catalogue", catalogue, "--search", "ext:txt", "--output-format", "page",
            "--output-path", page)
        mixed_top, other_top = self.top_name(mixed), self.top_name(other)
        # Both indexes, each with the folders that hold hits and those between them and the
        # root, and no other.
        self.open(page, "#1/docs")
        self.open(page, "#2/docs/deep/er")
        self.assertEqual([(r["level"], r["name"]) for r in self.tree_rows()],
                         [("1", mixed_top), ("2", "docs"),
                          ("1", other_top), ("2", "docs"), ("3", "deep"), ("4", "er"),
                          ("2", "music")])
        # The folders' totals are those of the hits below them.
        meta = [r["meta"] for r in self.tree_rows()]
        self.assertEqual(meta[2], "2 个文件，12354 字节")
        self.assertEqual(meta[5], "1 个文件，12345 字节")
        # A folder's files are the hits alone, with the index's sizes, times and attributes.
        self.assertEqual([r[:2] for r in self.file_rows()], [["letter.txt", "12345"]])
        facts = {f["path"]: f for f in other if f["type"] == "file"}
        song = facts["music/song.txt"]
        self.open(page, "#2/music")
        self.assertEqual(self.file_rows(),
                         [["song.txt", str(song["size"]), song["modified"], song["attributes"]]])
        self.open(page, "#2/docs")
        self.assertEqual(self.file_rows(), [])  # plan.odt is no hit
        mixed_files = {f["path"]: f for f in mixed if f["type"] == "file"}
        self.open(page, "#1/docs")
        arger = mixed_files["docs/ÄRGER.txt"]
        self.assertEqual(self.file_rows(),
                         [["ÄRGER.txt", str(arger["size"]), arger["modified"], arger["attributes"]]])
        self.open(page, "#1/")
        self.assertEqual([r[0] for r in self.file_rows()], ["readme.txt"])
        # The page's own search over every name finds the hits and the folders that hold them.
        self.assertEqual(sorted(h[0] for h in self.type_search("*")),
                         sorted(["readme.txt", "ÄRGER.txt", "letter.txt", "song.txt", "docs/",
                                 "docs/", "deep/", "er/", "music/", mixed[0]["root"] + "/",
                                 other[0]["root"] + "/"]))
        self.assertEqual(self.type_search("song"), [["song.txt", other[0]["root"] + "/music"]])
        self.assertEqual(self.type_search("Report"), [])
        self.assert_quiet()

    def test_search_page_of_a_directory_hit_and_of_no_hit(self):
        catalogue, mixed, _ = self.search_catalogue()
        page = os.path.join(self.work, "search-dir.html")
        run("--catalogue", catalogue, "--search", "dir:", "old", "--output-format", "page",
            "--output-path", page)
        self.open(page)
        tops = [r["name"] for r in self.tree_rows() if r["level"] == "1"]
        self.assertEqual(tops, [self.top_name(mixed)])  # the other index has no hit
        self.open(page, "#/docs/old")
        self.assertEqual(self.js("return [...document.querySelectorAll('#crumbs a')]"
                                 ".map(a => a.textContent)"), [self.top_name(mixed), "docs", "old"])
        self.assertEqual(self.file_rows(), [])
        self.assertEqual(self.type_search("ΣΟΦΙΑ"), [])
        self.assert_quiet()
        # No hit: no page, exit 1, an existing page kept.
        env = dict(os.environ, LC_ALL="C.UTF-8")
        done = subprocess.run([PROGRAM, "--catalogue", catalogue, "--search", "no-such-name",
                               "--output-format", "page", "--output-path", page],
                              env=env, capture_output=True)
        self.assertEqual(done.returncode, 1)
        self.open(page)
        self.assertEqual([r["name"] for r in self.tree_rows() if r["level"] == "1"],
                         [self.top_name(mixed)])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
