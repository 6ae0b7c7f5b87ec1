// The window's path rules, error text, question before closing, clipboard colours and its own
// options, without widgets.
#include "ui/window_rules.h"

#include <QTest>
#include <set>

#include "ui/clipboard_colours.h"
#include "ui/option_controls.h"

using namespace quorvel;

// Feeds strings and small values to the plain functions and types behind the window and compares
// what comes back. Qt Test runs each private slot; where a slot has a twin ending in _data, the
// twin fills a table first and the slot then runs once per row. QFETCH finds a column by its name
// and type, so the two must agree on both. No state passes between slots: each builds its inputs
// locally. Nothing here needs an application object or a display, which is why the main function
// at the end creates none.
class WindowRulesTest : public QObject {
  Q_OBJECT

 private slots:
  // The output's own directory is dropped and its last name is put under the root, with a "/"
  // added only where the root does not already end in one.
  void OutputFollowsRoot_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expectedOutput");
    QTest::addColumn<QString>("expectedName");
    QTest::newRow("plain root") << "/data"
                                << "/other/list.txt"
                                << "/data/list.txt"
                                << "list.txt";
    QTest::newRow("root with trailing /") << "/data/"
                                          << "/other/list.txt"
                                          << "/data/list.txt"
                                          << "list.txt";
    QTest::newRow("file-system root") << "/"
                                      << "/home/u/索引文件.txt"
                                      << "/索引文件.txt"
                                      << "索引文件.txt";
    // An empty root still gets its delimiter, so the result is the same as for the root "/".
    QTest::newRow("cleared root") << ""
                                  << "/home/u/索引文件.txt"
                                  << "/索引文件.txt"
                                  << "索引文件.txt";
    // With no name to carry over, the output is just the root and its delimiter; the next row
    // reaches the same result because nothing follows the last "/".
    QTest::newRow("empty output") << "/data"
                                  << ""
                                  << "/data/"
                                  << "";
    QTest::newRow("output ending in /") << "/data"
                                        << "/out/"
                                        << "/data/"
                                        << "";
    QTest::newRow("bare output name") << "/data"
                                      << "list.txt"
                                      << "/data/list.txt"
                                      << "list.txt";
    // Only "/" cuts a name, so "D:" is not taken for a drive and stays part of the file name.
    QTest::newRow("colon is ordinary") << "/data"
                                       << "/out/D:list.txt"
                                       << "/data/D:list.txt"
                                       << "D:list.txt";
    // Blanks are legal in paths, so nothing is trimmed: " /data " plus "/" plus "a b.txt".
    QTest::newRow("root with blanks kept") << " /data "
                                           << "/o/a b.txt"
                                           << " /data /a b.txt"
                                           << "a b.txt";
    // Paths are not normalised: the root ends in "/", so none is added, and "//x" gives the name
    // "x", which makes "/data//x".
    QTest::newRow("doubled slashes kept") << "/data//"
                                          << "//x"
                                          << "/data//x"
                                          << "x";
  }
  void OutputFollowsRoot() {
    QFETCH(QString, root);
    QFETCH(QString, output);
    QFETCH(QString, expectedOutput);
    QFETCH(QString, expectedName);
    const FollowedPaths paths = FollowRoot(root.toStdString(), output.toStdString());
    QCOMPARE(QString::fromStdString(paths.OutputPath), expectedOutput);
    QCOMPARE(QString::fromStdString(paths.OutFileName), expectedName);
  }

  // Pins the two rules that the rows above combine. A backslash is an ordinary character in both:
  // "a\" still needs a "/", and the last name of "/a/b\c" is "b\c".
  void PathRules() {
    QCOMPARE(WithTrailingDelimiter(""), std::string("/"));
    QCOMPARE(WithTrailingDelimiter("/"), std::string("/"));
    QCOMPARE(WithTrailingDelimiter("a/b"), std::string("a/b/"));
    QCOMPARE(WithTrailingDelimiter("a\\"), std::string("a\\/"));
    QCOMPARE(BareName(""), std::string(""));
    QCOMPARE(BareName("name"), std::string("name"));
    QCOMPARE(BareName("/a/b/"), std::string(""));
    QCOMPARE(BareName("/a/b\\c"), std::string("b\\c"));
  }

  // No answer from the chooser leaves the last directory standing; an answer replaces it.
  void DirectoryChooserOutcome() {
    QCOMPARE(AfterDirectoryChooser("/last", std::nullopt), std::string("/last"));
    QCOMPARE(AfterDirectoryChooser("/last", std::string("/chosen")), std::string("/chosen"));
  }

  // Whether a full stop is appended depends on the code of the last character: above 46, the code
  // of ".", it is added; at 46 or below the text stays as it is. The rows for codes 45 and 47 hold
  // that border from both sides.
  void ErrorText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "File access denied"
                            << "File access denied.";
    QTest::newRow("full stop already") << "Done."
                                       << "Done.";
    QTest::newRow("below the full stop") << "at (2)"
                                         << "at (2)";
    QTest::newRow("hyphen, code 45") << "a-"
                                     << "a-";
    QTest::newRow("slash, code 47") << "a/"
                                    << "a/.";
    QTest::newRow("digit") << "I/O error 28"
                           << "I/O error 28.";
    QTest::newRow("quote, code 34") << "\"x\""
                                    << "\"x\"";
    // The last UTF-8 byte here is 0x95, or 149, which is above 46. Compared as a signed char it
    // would count as -107 and the full stop would be lost.
    QTest::newRow("Chinese") << "路径非法"
                             << "路径非法.";
    // There is no last character to look at, and an empty message must not turn into a lone full
    // stop.
    QTest::newRow("empty") << ""
                           << "";
  }
  void ErrorText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(ErrorBoxText(message.toStdString())), shown);
  }

  // A field stands for the bytes it was set from while its text is the one set; any other text
  // (typed, cleared) stands for itself.
  void FieldStandsForItsBytes_data() {
    QTest::addColumn<bool>("wasSet");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("path");
    // EF BF BD is U+FFFD in UTF-8, shown in place of the byte FF. The literal is split because "d"
    // is a hex digit and would otherwise be read as part of the escape before it.
    const QByteArray shown =
        "/tmp/bad\xEF\xBF\xBD"
        "dir";  // "bad�dir"
    QTest::newRow("unchanged") << true << shown
                               << QByteArray(
                                      "/tmp/bad\xFF"
                                      "dir");
    QTest::newRow("typed over") << true << QByteArray("/tmp/baddir") << QByteArray("/tmp/baddir");
    // One added character is enough to break the match: the whole text is then taken literally,
    // U+FFFD included, and the byte FF does not come back.
    QTest::newRow("one character more")
        << true << QByteArray(shown + "/") << QByteArray(shown + "/");
    QTest::newRow("cleared") << true << QByteArray() << QByteArray();
    // The same text as in the first row, but with no record of bytes behind it there is nothing to
    // restore.
    QTest::newRow("never set") << false << shown << shown;
  }
  void FieldStandsForItsBytes() {
    QFETCH(bool, wasSet);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, path);
    // Left empty for the "never set" row, which differs from a record that holds empty strings.
    std::optional<FieldBytes> set;
    if (wasSet)
      set = FieldBytes{
          "/tmp/bad\xEF\xBF\xBD"
          "dir",
          "/tmp/bad\xFF"
          "dir"};
    QCOMPARE(QByteArray::fromStdString(FieldPath(set, text.toStdString())), path);
  }

  // A path the file dialog returned, its names decoded with U+FFFD for bytes that are not UTF-8,
  // turned back into the bytes of the object chosen, against a small file system.
  void ChosenPathRecoversBytes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("path");
    const QByteArray bad = "/r/bad\xFF";
    QTest::newRow("UTF-8 names") << QByteArray("/r/改变/ok") << QByteArray("/r/改变/ok");
    QTest::newRow("directory not UTF-8") << QByteArray("/r/bad\uFFFD") << bad;
    QTest::newRow("with a trailing /") << QByteArray("/r/bad\uFFFD/") << QByteArray(bad + "/");
    // The file does not exist yet, so only its directory can be recovered; the rest of the path is
    // kept as given.
    QTest::newRow("new file in it")
        << QByteArray("/r/bad\uFFFD/索引文件.txt") << QByteArray(bad + "/索引文件.txt");
    QTest::newRow("new file whose name holds U+FFFD")
        << QByteArray("/r/bad\uFFFD/new\uFFFD.txt") << QByteArray(bad + "/new\uFFFD.txt");
    // E4 B8 is a three-byte sequence cut short, and it decodes to one U+FFFD for each of its two
    // bytes. The second level can be looked up only after the first has been turned back into its
    // real bytes.
    QTest::newRow("two levels not UTF-8")
        << QByteArray("/r/bad\uFFFD/in\uFFFD\uFFFD/f") << QByteArray(bad + "/in\xE4\xB8/f");
    // A single U+FFFD does not equal the decoded name, so this part stays as text while the
    // directory before it is still recovered.
    QTest::newRow("one U+FFFD for two bad bytes")
        << QByteArray("/r/bad\uFFFD/in\uFFFD/f") << QByteArray(bad + "/in\uFFFD/f");
    // Both "two\xFE" and "two\xFF" decode to this text. Picking either could name the wrong
    // object, so the text is left alone.
    QTest::newRow("two names decode alike")
        << QByteArray("/r/two\uFFFD") << QByteArray("/r/two\uFFFD");
    QTest::newRow("no name decodes to it")
        << QByteArray("/r/gone\uFFFD/f") << QByteArray("/r/gone\uFFFD/f");
    // "lit\xFF" decodes to the same text, but an object with exactly these bytes exists and wins
    // over it.
    QTest::newRow("name that holds U+FFFD itself")
        << QByteArray("/r/lit\uFFFD") << QByteArray("/r/lit\uFFFD");
    QTest::newRow("relative path") << QByteArray("r/bad\uFFFD") << QByteArray("r/bad\xFF");
  }
  void ChosenPathRecoversBytes() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, path);
    // Full paths of everything that exists, with directories and files not told apart. Each row's
    // expected result depends on which names are here, so an added name that decodes like another
    // can change it.
    const std::set<std::string> objects = {
        "/r", "/r/改变", "/r/改变/ok", "/r/bad\xFF", "/r/bad\xFF/in\xE4\xB8",
        "/r/bad\xFF/in\xE4\xB8/f", "/r/two\xFE", "/r/two\xFF", "/r/lit\xFF", "/r/lit\xEF\xBF\xBD",
        // The relative names are under the current directory ".".
        "r", "r/bad\xFF"};
    // "/r/改变" gives "/r", "/r" gives "/", and the bare "r" gives ".", so relative names have a
    // directory to be listed from.
    const auto parentOf = [](const std::string& name) {
      const std::size_t slash = name.rfind('/');
      if (slash == std::string::npos) return std::string(".");
      return slash == 0 ? std::string("/") : name.substr(0, slash);
    };
    PathLookup lookup;
    // "/" and "." are not in the set but must exist, as every search starts from one of them.
    lookup.Exists = [&](const std::string& name) {
      return name == "/" || name == "." || objects.contains(name);
    };
    // Lists direct children only. The directory is taken by value so that a trailing "/" can be
    // cut to match what parentOf returns; "/" itself must stay whole.
    lookup.Names = [&](std::string dir) {
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      std::vector<std::string> names;
      for (const std::string& object : objects) {
        if (parentOf(object) == dir) names.push_back(BareName(object));
      }
      return names;
    };
    // The size is passed along because a string_view need not end in a null byte. Bytes that are
    // not UTF-8 come out as U+FFFD, just as in the texts of the rows.
    lookup.Decode = [](std::string_view bytes) {
      return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
    };
    QCOMPARE(QByteArray::fromStdString(ChosenPathBytes(text.toStdString(), lookup)), path);
  }

  // The colours of copied text as the clipboard carries them: what is written reads back, and
  // data that does not cover the text exactly (or is malformed) reads as no colours.
  void ColourRunsOnTheClipboard_data() {
    // Runs are written as length, colon and colour, joined by semicolons. Their lengths must add
    // up to the text length plus one: "2:auto;3:0,0,255" covers 5, so it fits a text of 4 and not
    // one of 3.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<bool>("fits");
    QTest::newRow("one run") << QByteArray("4:255,0,0") << 3 << true;
    QTest::newRow("runs with auto") << QByteArray("2:auto;3:0,0,255") << 4 << true;
    QTest::newRow("too short") << QByteArray("3:255,0,0") << 3 << false;
    QTest::newRow("too long") << QByteArray("2:auto;3:0,0,255") << 3 << false;
    QTest::newRow("empty") << QByteArray() << 0 << false;
    // The lengths add up to 1, right for an empty text, so it is the zero-length run alone that is
    // refused. The rows below also have a fitting length, which leaves the malformed part as the
    // only cause.
    QTest::newRow("zero length") << QByteArray("0:auto;1:auto") << 0 << false;
    QTest::newRow("colour out of range") << QByteArray("1:256,0,0") << 0 << false;
    QTest::newRow("missing part") << QByteArray("1:255,0") << 0 << false;
    QTest::newRow("trailing separator") << QByteArray("1:auto;") << 0 << false;
  }
  void ColourRunsOnTheClipboard() {
    QFETCH(QByteArray, data);
    QFETCH(int, textLength);
    QFETCH(bool, fits);
    const std::optional<std::vector<ColorRun>> runs =
        DecodeColourRuns(data.toStdString(), static_cast<std::size_t>(textLength));
    QCOMPARE(runs.has_value(), fits);
    // Accepted data must encode back to the very same bytes; refused data has no runs to encode.
    if (runs) QCOMPARE(QByteArray::fromStdString(EncodeColourRuns(*runs)), data);
  }

  // Whether closing asks, after a sequence of events ("e" an edit, "s" a save that wrote the file,
  // "f" one that wrote nothing, "r" a run), and whether the window closes after each answer.
  void AskBeforeClosing_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("asks");
    QTest::newRow("nothing done") << "" << false;
    QTest::newRow("an edit") << "e" << true;
    QTest::newRow("saved") << "es" << false;
    QTest::newRow("the save failed") << "ef" << true;
    QTest::newRow("edited after the save") << "ese" << true;
    // A run clears pending edits however many there were, since its result takes the place of the
    // edited text.
    QTest::newRow("a run replaced the edits") << "eer" << false;
    QTest::newRow("edited after a run") << "re" << true;
    QTest::newRow("a failed save of nothing edited") << "f" << false;
  }
  void AskBeforeClosing() {
    QFETCH(QString, events);
    QFETCH(bool, asks);
    UnsavedEdits edits;
    // Replays the letters in order on a fresh object, so only the row's own sequence decides the
    // result.
    for (const QChar event : events) {
      if (event == QLatin1Char('e')) edits.Edited();
      if (event == QLatin1Char('s')) edits.SaveEnded(true);
      if (event == QLatin1Char('f')) edits.SaveEnded(false);
      if (event == QLatin1Char('r')) edits.RunStarted();
    }
    QCOMPARE(edits.Pending(), asks);

    // These four do not depend on the row. Saving closes the window only if the flag is true;
    // discarding closes it even with false, and cancelling keeps it open even with true.
    QVERIFY(ClosesAfter(CloseAnswer::kSave, true));
    QVERIFY(!ClosesAfter(CloseAnswer::kSave, false));
    QVERIFY(ClosesAfter(CloseAnswer::kDiscard, false));
    QVERIFY(!ClosesAfter(CloseAnswer::kCancel, true));
  }

  // The exclude field's text gives the patterns the command line would get from one --exclude
  // each.
  void ExcludeFieldPatterns_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("patterns");
    QTest::newRow("empty") << "" << QStringList{};
    // Pieces left empty after trimming, tabs included, are dropped and do not become empty
    // patterns.
    QTest::newRow("only separators and spaces") << " ; ;;\t" << QStringList{};
    QTest::newRow("one name") << "node_modules" << QStringList{"node_modules"};
    QTest::newRow("several, spaced")
        << " .git ; node_modules;*.tmp " << QStringList{".git", "node_modules", "*.tmp"};
    // The slashes in a pattern are kept, also the last one of "tmp/", and the final separator adds
    // no pattern.
    QTest::newRow("paths and a trailing separator")
        << "build/obj;/vendor;tmp/;" << QStringList{"build/obj", "/vendor", "tmp/"};
    // The full-width semicolon takes three bytes in UTF-8, so a search for a single char would not
    // find it.
    QTest::newRow("full-width separator")
        << "缓存；*.bak;.cache" << QStringList{"缓存", "*.bak", ".cache"};
    QTest::newRow("a space inside a name stays")
        << "My Files;a b" << QStringList{"My Files", "a b"};
    // Patterns are not checked here: even the unclosed "[" is handed on.
    QTest::newRow("wildcards pass as typed") << "[ab]?.log;[" << QStringList{"[ab]?.log", "["};
  }
  void ExcludeFieldPatterns() {
    QFETCH(QString, text);
    QFETCH(QStringList, patterns);
    QStringList got;
    for (const std::string& pattern : ExcludePatternsOfField(text.toStdString())) {
      got.append(QString::fromStdString(pattern));
    }
    QCOMPARE(got, patterns);
  }

  // The window's own fields reach the options: the patterns, and UTF-8 for a TXT file only when
  // the UTF-8 filter was chosen; the other fields stay as the Part's controls set them.
  void OwnFieldsReachTheOptions_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("utf8Chosen");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("txt, UTF-8 chosen") << 0 << true << true;
    QTest::newRow("txt, not chosen") << 0 << false << false;
    QTest::newRow("html, UTF-8 chosen") << 1 << true << false;
    QTest::newRow("rtf, UTF-8 chosen") << 2 << true << false;
  }
  void OwnFieldsReachTheOptions() {
    QFETCH(int, format);
    QFETCH(bool, utf8Chosen);
    QFETCH(bool, utf8);
    IndexOptions options;
    // The number is cast straight to the enum, so the rows rely on 0, 1 and 2 being TXT, HTML and
    // RTF.
    options.OutputFormat = static_cast<IndexFileFormat>(format);
    options.FileMask = "*.pdf;*.md";
    options.OneFileSystem = true;
    // Starting from Utf8 shows that the rows expecting Native really have the field written, not
    // just left at a default.
    options.Encoding = TextEncoding::Utf8;  // replaced, whatever it was
    ApplyOwnOptions({".git; node_modules", utf8Chosen}, options);
    QCOMPARE(options.ExcludePatterns, (std::vector<std::string>{".git", "node_modules"}));
    QCOMPARE(options.Encoding, utf8 ? TextEncoding::Utf8 : TextEncoding::Native);
    QCOMPARE(static_cast<int>(options.OutputFormat), format);
    QCOMPARE(options.FileMask, std::string("*.pdf;*.md"));
    QVERIFY(options.OneFileSystem);

    // A second call on the same options must replace the patterns: an empty field clears the two
    // set above.
    ApplyOwnOptions({"", utf8Chosen}, options);
    QVERIFY(options.ExcludePatterns.empty());
  }

  // The one-file-system switch is the one check box of the field OneFileSystem, off as the
  // option's default is; checking it sets that field and no other.
  void OneFileSystemSwitchSetsItsOption() {
    const CheckBoxControl* control = nullptr;
    int rows = 0;
    for (const CheckBoxControl& row : kCheckBoxControls) {
      if (row.Field == &IndexOptions::OneFileSystem) {
        control = &row;
        ++rows;
      }
    }
    // Also guards the lines below: a failed QCOMPARE returns from the slot, so control is not
    // dereferenced while null.
    QCOMPARE(rows, 1);
    QCOMPARE(QString::fromUtf8(control->Name), QStringLiteral("OneFileSystemBox"));
    QCOMPARE(QString::fromUtf8(control->Caption), QStringLiteral("只索引同一文件系统"));
    const IndexOptions defaults;
    QVERIFY(!(defaults.*control->Field));
    IndexOptions options;
    options.*control->Field = true;
    QVERIFY(options.OneFileSystem);
    // Rows are told apart by address, so the loop must go by reference; a copy would never equal
    // control.
    for (const CheckBoxControl& row : kCheckBoxControls) {
      if (&row != control) QCOMPARE(options.*row.Field, defaults.*row.Field);
    }
    // Every row names its own field and its own control.
    for (std::size_t i = 0; i < kCheckBoxControls.size(); ++i) {
      for (std::size_t j = i + 1; j < kCheckBoxControls.size(); ++j) {
        QVERIFY(kCheckBoxControls[i].Field != kCheckBoxControls[j].Field);
        // The string_view makes this compare the characters; two plain pointers would only compare
        // addresses.
        QVERIFY(std::string_view(kCheckBoxControls[i].Name) != kCheckBoxControls[j].Name);
      }
    }
  }
};

// The class is declared in a .cpp file, so the moc output included below is needed to supply its
// meta-object code.
QTEST_APPLESS_MAIN(WindowRulesTest)
#include "window_rules_test.moc"
