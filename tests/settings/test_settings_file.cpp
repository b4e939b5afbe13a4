/*
 * Tests reading and writing the settings XML file in the cache directory and the globals it fills:
 * network address and port, view options, and the template of shown card fields. LoadSettings
 * gives the defaults when no file exists. A malformed value stops reading, keeps what was read
 * before it, reports one "Load Parameters error: " message and returns false, while an
 * out-of-range port or protocol size takes its default and reading continues. SaveSettings
 * rewrites its own sections and attributes, keeps the rest of the file, and leaves the file
 * untouched on failure. updateSettingsFile takes a callback that edits the root element.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <stdexcept>

#include "SettingsTestSupport.h"
#include "data/uDateBase.h"
#include "platform/ErrorReporter.h"
#include "platform/XmlFile.h"
#include "settings/uSettingsXml.h"
#include "support/TempDir.h"

namespace {

QByteArray fixture(const char* name) {
    // NOMIK_FIXTURES_DIR is a compile-time path to the test data; a fixture that cannot be read
    // yields empty bytes, which useFixture treats as a failure.
    QFile f(QStringLiteral(NOMIK_FIXTURES_DIR "/settings/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsFileTest : public ::testing::Test {
protected:
    // ASSERT inside a void helper returns only from the helper, so the calling test goes on after
    // a failure here.
    void useFixture(const char* name) {
        const QByteArray bytes = fixture(name);
        ASSERT_FALSE(bytes.isEmpty()) << name;
        writeFile(bytes);
    }
    void writeFile(const QByteArray& bytes) {
        // SettingsFilePath is where LoadSettings and SaveSettings look, and the file is
        // overwritten whole.
        QFile f(SettingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray fileBytes() const {
        QFile f(SettingsFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString onlyError() const {
        // It checks that there is exactly one message, but still returns the first one, or an
        // empty string, so callers can inspect it.
        EXPECT_EQ(fx.errors.messages.size(), 1) << fx.errors.messages.join(" | ").toStdString();
        return fx.errors.messages.value(0);
    }

    SettingsFixture fx;
};

TEST_F(SettingsFileTest, NoFileGivesTheDefaultsAndResetsTheNetwork) {
    IPAdress = "10.9.9.9";
    iHostPort = 1;
    // Without a file, loading also resets LastChangeTime to 0.
    LastChangeTime = 45000.5;
    EXPECT_TRUE(LoadSettings());
    EXPECT_EQ(LastChangeTime, 0.0);
    EXPECT_EQ(IPAdress, "127.0.0.1");
    EXPECT_EQ(iHostPort, 8082);
    EXPECT_EQ(ProtocolEntries, 500);
    EXPECT_TRUE(fx.errors.messages.isEmpty());
}

TEST_F(SettingsFileTest, EveryValueIsRead) {
    useFixture("settings_full.xml");
    EXPECT_TRUE(LoadSettings());
    EXPECT_TRUE(fx.errors.messages.isEmpty());
    EXPECT_EQ(IPAdress, "192.168.5.7");
    EXPECT_EQ(iHostPort, 9090);
    EXPECT_TRUE(ChangeIPAdress);
    EXPECT_EQ(ProtocolEntries, 250);
    EXPECT_TRUE(HideInfo); // "true"
    EXPECT_EQ(HideInfoTime, 90);
    EXPECT_FALSE(HideInfoMin); // "FALSE"
    EXPECT_TRUE(TopMost);      // "1"
    EXPECT_FALSE(EnterLogin);  // "0"
    const TTemplateSettings& t = *TemplateSettings;
    EXPECT_EQ(t.PhotoWidth, 600); // no range checks
    EXPECT_EQ(t.PhotoHeight, -3);
    // The fixture alternates false and true across the fifteen template flags in the order of
    // actual, starting with SurName false.
    const bool expected[] = {false, true, false, true, false, true, false, true,
                             false, true, false, true, false, true, false};
    const bool actual[] = {t.SurName,   t.FirstName, t.Patronymic, t.Status,  t.Department, t.Post, t.Birth, t.Company,
                           t.Workphone, t.Phone,     t.Schedule,   t.Address, t.EnterTime,  t.Auto, t.TabNum};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(actual[i], expected[i]) << i;
    }
}

TEST_F(SettingsFileTest, ProtocolEntriesBelowOneBecome500) {
    for (const char* name :
         {"protocol_entries_zero.xml", "protocol_entries_negative.xml", "protocol_entries_missing.xml"}) {
        // Defaults are reset between fixtures so that one case's values cannot satisfy the next.
        ResetSettingsDefaults();
        ProtocolEntries = 0; // also when the attribute is missing
        useFixture(name);
        EXPECT_TRUE(LoadSettings()) << name;
        EXPECT_EQ(ProtocolEntries, 500) << name;
        EXPECT_TRUE(HideInfo) << name; // read after the check
    }
}

// A hand-edited file: a port the workplaces cannot have, or more protocol rows than a grid should keep, takes the
// default and says so; the values after it are still read.
TEST_F(SettingsFileTest, OutOfRangePortsAndProtocolSizesTakeTheDefaultWithTheLoadMessage) {
    // Ports from 1 to 65535 and protocol sizes from 1 to 100000 are taken as written. Values
    // outside these ranges take 8082 or 500, add one message naming the attribute, and make
    // LoadSettings return false, while later attributes are still read.
    const struct {
        const char* port;
        const char* entries;
        int portAfter;
        int entriesAfter;
        const char* complaint; // in the one message; none expected when empty
    } cases[] = {
        {"1", "100000", 1, 100000, ""},
        {"65535", "1", 65535, 1, ""},
        {"0", "250", 8082, 250, "iHostPort"},
        {"65536", "250", 8082, 250, "iHostPort"},
        {"-1", "250", 8082, 250, "iHostPort"},
        {"74000", "250", 8082, 250, "iHostPort"}, // 8464 once cut to 16 bits
        {"9090", "100001", 9090, 500, "ProtocolEntries"},
        {"9090", "2147483647", 9090, 500, "ProtocolEntries"},
        {"9090", "0", 9090, 500, ""}, // below 1: 500 without a word, as always
    };
    for (const auto& c : cases) {
        ResetSettingsDefaults();
        fx.errors.messages.clear();
        // The text is turned into Latin-1 bytes under a windows-1251 declaration; it is all ASCII,
        // so the two agree.
        writeFile(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Setting><NetSetting "
                                 "IPAdress=\"10.1.1.1\" iHostPort=\"%1\" ChangeIPAdress=\"True\" /><ViewSetting "
                                 "ProtocolEntries=\"%2\" HideInfo=\"True\" /></Setting>\n")
                      .arg(QLatin1String(c.port), QLatin1String(c.entries))
                      .toLatin1());
        const bool loaded = LoadSettings();
        const std::string where = std::string(c.port) + " / " + c.entries;
        EXPECT_EQ(iHostPort, c.portAfter) << where;
        EXPECT_EQ(ProtocolEntries, c.entriesAfter) << where;
        EXPECT_TRUE(ChangeIPAdress) << where;
        EXPECT_TRUE(HideInfo) << where;
        // An empty complaint means the case must load cleanly.
        if (*c.complaint == 0) {
            EXPECT_TRUE(loaded) << where;
            EXPECT_TRUE(fx.errors.messages.isEmpty()) << where;
        } else {
            EXPECT_FALSE(loaded) << where;
            const QString error = onlyError();
            EXPECT_TRUE(error.startsWith("Load Parameters error: ")) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.complaint))) << error.toStdString();
        }
    }
}

TEST_F(SettingsFileTest, AWrongValueKeepsWhatWasReadBeforeIt) {
    // Reading stops at the iHostPort value "abc": the address before it is kept, and the port and
    // everything after it keep their defaults.
    useFixture("port_letters.xml");
    EXPECT_FALSE(LoadSettings());
    const QString error = onlyError();
    EXPECT_TRUE(error.startsWith("Load Parameters error: ")) << error.toStdString();
    EXPECT_TRUE(error.contains("'abc' is not a valid integer value")) << error.toStdString();
    EXPECT_EQ(IPAdress, "10.1.1.1");
    EXPECT_EQ(iHostPort, 8082);
    EXPECT_FALSE(ChangeIPAdress);
    EXPECT_EQ(ProtocolEntries, 500);
}

TEST_F(SettingsFileTest, TemplateAttributesAreRequired) {
    useFixture("template_without_tabnum.xml");
    EXPECT_FALSE(LoadSettings());
    EXPECT_TRUE(onlyError().contains("TabNum"));
    // Values before the missing TabNum come from the fixture, and TabNum keeps its default true.
    EXPECT_EQ(TemplateSettings->PhotoWidth, 10);
    EXPECT_EQ(TemplateSettings->PhotoHeight, 20);
    EXPECT_FALSE(TemplateSettings->SurName);
    EXPECT_FALSE(TemplateSettings->Auto);
    EXPECT_TRUE(TemplateSettings->TabNum);
}

TEST_F(SettingsFileTest, ABooleanMustBeTrueFalseOrANumber) {
    useFixture("bool_word.xml");
    EXPECT_FALSE(LoadSettings());
    // "yes" is refused, so HideInfo and the later TopMost both stay at their defaults.
    EXPECT_TRUE(onlyError().contains("'yes' is not a valid Boolean value"));
    EXPECT_FALSE(HideInfo);
    EXPECT_FALSE(TopMost);
}

TEST_F(SettingsFileTest, UnreadableFilesLeaveTheDefaults) {
    struct Case {
        const char* file;
        const char* errorPart;
    };
    // Syntax errors report an offset, a document type declaration is refused outright, and an
    // unknown encoding is named in the message; in every case the network defaults remain.
    const Case cases[] = {
        {"not_xml.xml", "offset"},
        {"truncated.xml", "offset"},
        {"doctype_entities.xml", "document type declaration"},
        {"unknown_encoding.xml", "x-nomik-42"},
    };
    for (const Case& c : cases) {
        fx.errors.messages.clear();
        ResetSettingsDefaults();
        useFixture(c.file);
        EXPECT_FALSE(LoadSettings()) << c.file;
        const QString error = onlyError();
        EXPECT_TRUE(error.startsWith("Load Parameters error: ")) << c.file;
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        EXPECT_EQ(IPAdress, "127.0.0.1") << c.file;
        EXPECT_EQ(iHostPort, 8082) << c.file;
    }
}

TEST_F(SettingsFileTest, AHugeFileIsRefusedUnread) {
    QFile f(SettingsFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><Setting><NetSetting iHostPort=\"1\"/>");
    // The size check comes before parsing, so even a valid start that sets iHostPort to 1 leaves
    // the port at 8082.
    ASSERT_TRUE(f.resize(50 * 1024 * 1024)); // sparse: the rest reads as zero bytes
    f.close();
    EXPECT_FALSE(LoadSettings());
    EXPECT_TRUE(onlyError().startsWith("Load Parameters error: The file is larger than"));
    EXPECT_EQ(iHostPort, 8082);
}

TEST_F(SettingsFileTest, ANewFileHasTheDeclarationAndTheThreeSections) {
    EXPECT_TRUE(SaveSettings());
    // New files use Windows-1251, two-space indentation, "True" and "False" for booleans, and a
    // fixed attribute order in each section.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
        "<Setting>\n"
        "  <NetSetting IPAdress=\"127.0.0.1\" iHostPort=\"8082\" ChangeIPAdress=\"False\" />\n"
        "  <ViewSetting ProtocolEntries=\"500\" HideInfo=\"False\" HideInfoTime=\"300\" HideInfoMin=\"True\" "
        "TopMost=\"False\" EnterLogin=\"False\" />\n"
        "  <TemplateSettings PhotoWidth=\"150\" PhotoHeight=\"170\" SurName=\"True\" FirstName=\"True\" "
        "Patronymic=\"True\" Status=\"True\" Department=\"True\" Post=\"True\" Birth=\"True\" Company=\"True\" "
        "Workphone=\"True\" Phone=\"True\" Schedule=\"True\" Address=\"True\" EnterTime=\"True\" Auto=\"True\" "
        "TabNum=\"True\" />\n"
        "</Setting>\n";
    EXPECT_EQ(fileBytes(), expected);
}

TEST_F(SettingsFileTest, SavedValuesReadBack) {
    // The address mixes Cyrillic letters, XML-special characters and a character outside the code
    // page, to exercise both escaping and encoding.
    IPAdress = QStringLiteral("сервер-1 & <\"日\">");
    iHostPort = 45000;
    ChangeIPAdress = true;
    ProtocolEntries = 3;
    HideInfo = true;
    HideInfoTime = 61;
    HideInfoMin = false;
    TopMost = true;
    EnterLogin = true;
    TemplateSettings->PhotoWidth = 1;
    TemplateSettings->Birth = false;
    TemplateSettings->TabNum = false;
    const TTemplateSettings saved = *TemplateSettings;
    ASSERT_TRUE(SaveSettings());
    const QByteArray bytes = fileBytes();
    // In the file, the Cyrillic letters are single code-page bytes, &, < and the quotes are
    // escaped, > is left as is, and the character the code page lacks becomes a numeric character
    // reference.
    EXPECT_TRUE(bytes.contains("IPAdress=\"\xF1\xE5\xF0\xE2\xE5\xF0-1 &amp; &lt;&quot;&#26085;&quot;>\""))
        << bytes.constData();

    ResetSettingsDefaults();
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(IPAdress, QStringLiteral("сервер-1 & <\"日\">"));
    EXPECT_EQ(iHostPort, 45000);
    EXPECT_TRUE(ChangeIPAdress);
    EXPECT_EQ(ProtocolEntries, 3);
    EXPECT_TRUE(HideInfo);
    EXPECT_EQ(HideInfoTime, 61);
    EXPECT_FALSE(HideInfoMin);
    EXPECT_TRUE(TopMost);
    EXPECT_TRUE(EnterLogin);
    // Equals compares every template field, so the whole template must have round-tripped.
    EXPECT_TRUE(TemplateSettings->Equals(saved));
}

TEST_F(SettingsFileTest, SavingKeepsOtherSectionsAndAttributePlaces) {
    // The existing file has an unknown DockingSetting section with text, a NetSetting with an
    // extra attribute before iHostPort, and an Other element that holds a raw non-ASCII byte.
    writeFile("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
              "<Setting><DockingSetting Window0=\"5:6\">[Dock]\nA=1</DockingSetting>"
              "<NetSetting Extra=\"x\" iHostPort=\"1\" /><Other a=\"\xEF\" /></Setting>");
    ASSERT_TRUE(SaveSettings());
    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.contains("<DockingSetting Window0=\"5:6\">[Dock]\nA=1</DockingSetting>")) << bytes.constData();
    // Existing attributes keep their place and get the new values, unknown ones stay, and missing
    // ones are appended after them.
    EXPECT_TRUE(bytes.contains("<NetSetting Extra=\"x\" iHostPort=\"8082\" IPAdress=\"127.0.0.1\" "
                               "ChangeIPAdress=\"False\" />"))
        << bytes.constData();
    EXPECT_TRUE(bytes.contains("<Other a=\"\xEF\" />"));
    EXPECT_LT(bytes.indexOf("<Other"), bytes.indexOf("<ViewSetting")); // new sections go last
}

TEST_F(SettingsFileTest, AFailedSaveLeavesTheFileAsItWas) {
    // A truncated file cannot be parsed, so saving will not replace it with a fresh one and
    // reports with the "save parameter error: " prefix.
    useFixture("truncated.xml");
    const QByteArray before = fileBytes();
    EXPECT_FALSE(SaveSettings());
    EXPECT_TRUE(onlyError().startsWith("save parameter error: "));
    EXPECT_EQ(fileBytes(), before);

    fx.errors.messages.clear();
    // A cache directory that does not exist makes the write fail without creating the file.
    CacheDir = fx.dir.path() + QStringLiteral("/missing/");
    EXPECT_FALSE(SaveSettings());
    EXPECT_TRUE(onlyError().startsWith("save parameter error: "));
    EXPECT_FALSE(QFile::exists(SettingsFilePath()));
}

TEST_F(SettingsFileTest, TemplateEqualsComparesEveryField) {
    const TTemplateSettings a;
    // Default templates compare equal, and a single differing boolean or size breaks equality.
    EXPECT_TRUE(a.Equals(TTemplateSettings()));
    TTemplateSettings b;
    b.TabNum = false;
    EXPECT_FALSE(a.Equals(b));
    TTemplateSettings c;
    c.PhotoHeight = 171;
    EXPECT_FALSE(a.Equals(c));
}

} // namespace

// A section writer that fails half-way (a value the writer cannot produce) leaves the file as it was, and its
// failure is reported with the section's own prefix.
TEST(SettingsSections, AFailedWriteLeavesTheFileAndIsReportedWithTheSectionsPrefix) {
    // The temp directory becomes the cache directory so that param.xml lands there; CacheDir is
    // cleared at the end because the directory goes away with dir.
    TempDir dir;
    CacheDir = dir.path() + QStringLiteral("/");
    struct Recorder : IErrorReporter {
        QStringList shown;
        void ShowError(const QString& text) override { shown << text; }
    } recorder;
    // While scoped is alive, ShowError messages go to recorder, so the test can read them.
    TScopedErrorReporter scoped(&recorder);
    const QByteArray before =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Setting>\n  <NetSetting a=\"1\" />\n</Setting>\n";
    ASSERT_TRUE(dir.write(QStringLiteral("param.xml"), before));
    // The callback appends a section and then throws. The call returns false, reports the prefix
    // plus the exception text, and writes nothing, so the appended element never reaches the file.
    const bool ok =
        settingsxml::updateSettingsFile(QStringLiteral("load parameter error: "), nullptr, [](pugi::xml_node root) {
            root.append_child("DockingSetting");
            throw std::runtime_error("layout unavailable");
        });
    EXPECT_FALSE(ok);
    EXPECT_EQ(recorder.shown, QStringList{QStringLiteral("load parameter error: layout unavailable")});
    EXPECT_EQ(dir.read(QStringLiteral("param.xml")), before);
    CacheDir.clear();
}
