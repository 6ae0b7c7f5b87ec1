#!/usr/bin/python3
"""Times a browsable page in headless Chromium: page_browser.py PAGE RARE_NAME FOLDER NEAR.

Opens PAGE from disk and prints, one per line as NAME VALUE:
  load_ms     from the start of the navigation to the tree shown (the page's own mark)
  search_ms   from the last key of RARE_NAME typed into the search box to its hits shown
              (the next frame after the hits are drawn), and search_hits their number
  folder_ms   from a click on the tree row of FOLDER (in sight once the folder NEAR, a fragment
              of the page, is open) to its files shown (the next frame after), and folder_files
              their number
  pss_mb      the summed proportional set size of the browser's processes, in MB
Each timing is the median of five tries.
"""
import os
import statistics
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1200,900", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def browser_pss_kb(profile):
    """The PSS of every process started with this profile (the browser and its children)."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            if b"chromium" not in cmdline:
                continue
            mine = profile.encode() in cmdline
            if not mine:
                # Renderers and utilities name no profile: count those whose parent is ours.
                with open(f"/proc/{pid}/stat") as f:
                    ppid = f.read().rsplit(")", 1)[1].split()[1]
                with open(f"/proc/{ppid}/cmdline", "rb") as f:
                    mine = profile.encode() in f.read()
            if not mine:
                continue
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError, PermissionError, IndexError):
            continue
    return total


def main():
    page, rare, folder, near = sys.argv[1:5]
    profile = tempfile.mkdtemp(prefix="quorvel-page-bench-")
    b = start_browser(profile)
    b.set_script_timeout(60)
    try:
        loads = []
        for _ in range(5):
            b.get("about:blank")
            b.get("file://" + page)
            WebDriverWait(b, 60).until(
                lambda d: d.execute_script("return document.documentElement.dataset.ready"))
            loads.append(float(b.execute_script("return document.documentElement.dataset.ready")))
        # The search's folded names are made after the load: wait for them as a reader would.
        b.execute_script("return new Promise(r => setTimeout(r, 2000))")
        searches = []
        hits = 0
        for _ in range(5):
            ms, hits = b.execute_async_script("""
                const [term, done] = arguments;
                const box = document.getElementById('search');
                const list = document.getElementById('hits');
                box.value = ''; box.dispatchEvent(new Event('input'));
                setTimeout(() => {
                  box.focus();
                  const start = performance.now();
                  box.value = term;
                  box.dispatchEvent(new Event('input'));
                  const wait = () => {
                    if (list.dataset.query !== term) return requestAnimationFrame(wait);
                    requestAnimationFrame(() => done([performance.now() - start,
                        document.getElementById('search-count').textContent]));
                  };
                  wait();
                }, 100);""", rare)
            searches.append(ms)
        folders = []
        files = ""
        for _ in range(5):
            b.get("about:blank")
            b.get("file://" + page + "#" + near)
            WebDriverWait(b, 60).until(
                lambda d: d.execute_script("return document.documentElement.dataset.ready"))
            ms, files = b.execute_async_script("""
                const [name, done] = arguments;
                const row = [...document.querySelectorAll('#tree .row:not([hidden])')]
                    .find(r => r.querySelector('.name').textContent === name);
                const count = document.getElementById('file-count');
                const start = performance.now();
                row.click();
                requestAnimationFrame(() => done([performance.now() - start, count.textContent]));
                """, folder)
            folders.append(ms)
        pss = browser_pss_kb(profile)
        print(f"load_ms {statistics.median(loads):.0f}")
        print(f"search_ms {statistics.median(searches):.0f}")
        print(f"search_hits {hits.split()[0]}")
        print(f"folder_ms {statistics.median(folders):.0f}")
        print(f"folder_files {files.split()[0]}")
        print(f"pss_mb {pss / 1024:.0f}")
    finally:
        b.quit()


if __name__ == "__main__":
    main()
