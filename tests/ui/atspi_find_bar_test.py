"""The find bar as an AT-SPI client meets it (a screen reader, a voice-control program).

Run by atspi_find_bar_test.sh inside its own D-Bus session, with the program on a virtual X
display and its accessibility bridge on. The working directory of the program is a tree with three
".iso" files, so a run started through the accessibility interface gives three matches.
"""

import re
import sys
import time

import pyatspi

COUNT = re.compile(r"^(第 .* 处|共 .* 处|无匹配|正在计数…)$")
faults = []


def check(condition, what):
    if not condition:
        faults.append(what)
        print("FAIL:", what, flush=True)


def wait_for(predicate, seconds=30.0):
    """The first true value of predicate() within `seconds`, or None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return None


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Quorvel":
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def one(root, role, name):
    for node in descendants(root):
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def press(button):
    actions = button.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) in ("Press", "press", "click"):
            actions.doAction(i)
            return
    actions.doAction(0)


def main():
    app = wait_for(find_app, 60)
    if app is None:
        print("FAIL: the program did not appear on the accessibility bus", flush=True)
        return 1

    start = one(app, "push button", "开始索引")
    status = one(app, "status bar", "状态栏")
    field = one(app, "text", "查找")
    next_button = one(app, "push button", "下一个")
    if None in (start, status, field, next_button):
        print("FAIL: controls not found", flush=True)
        return 1
    bar = field.parent

    press(start)
    check(wait_for(lambda: any(n.name == "索引完毕" for n in descendants(status))),
          "the run started through its button ends with 索引完毕")
    # "下一个" with an empty field opens the bar.
    press(next_button)
    check(wait_for(lambda: showing(field)), "the find bar opens")

    def count():
        for node in descendants(bar):
            if node.getRoleName() == "label" and COUNT.match(node.name or ""):
                return node.name
        return ""

    # Text put in through the editable-text interface searches, as typing does.
    field.queryEditableText().setTextContents(".iso")
    check(field.queryText().getText(0, -1) == ".iso", "the field holds the text put in")
    check(wait_for(lambda: count() == "第 1 / 3 处"),
          "text put in through AT-SPI searches: count %r, expected '第 1 / 3 处'" % count())
    press(next_button)
    check(wait_for(lambda: count() == "第 2 / 3 处"),
          "下一个 steps over the text put in: count %r, expected '第 2 / 3 处'" % count())

    # Every button of the bar has a name, the field's clear button too; the count is no Tab stop.
    buttons = [n for n in descendants(bar) if n.getRoleName() == "push button" and showing(n)]
    names = [n.name for n in buttons]
    check(all(names), "every button of the find bar has a name: %r" % names)
    check("清除" in names, "the field's clear button is named 清除: %r" % names)
    for node in descendants(bar):
        if node.getRoleName() == "label" and COUNT.match(node.name or ""):
            check(not node.getState().contains(pyatspi.STATE_FOCUSABLE),
                  "the count takes no Tab stop")
    check(COUNT.match(field.description or ""), "the field's description tells the count: %r"
          % field.description)

    # The clear button empties the field, and the count goes with the text.
    clear = [n for n in buttons if n.name == "清除"]
    if clear:
        press(clear[0])
        check(wait_for(lambda: field.queryText().characterCount == 0),
              "清除 empties the field")
        check(wait_for(lambda: count() == ""), "no count without text: %r" % count())

    if faults:
        return 1
    print("PASS: the find bar through AT-SPI", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
