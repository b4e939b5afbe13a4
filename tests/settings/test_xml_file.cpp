/*
 * Tests the XML layer the settings code uses: parsing bytes into a pugixml document, serialising
 * it back and saving to disk, plus the local-host lookup and the start-up of the globals. Parsing
 * follows the declared encoding, refuses document types, over-deep nesting and names Windows-1251
 * cannot hold, and leaves the document empty on failure. Serialising writes a Windows-1251
 * declaration and turns other characters into references, so a parse then serialise gives the same
 * bytes. Saving replaces the whole file or leaves it as it was.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "SettingsTestSupport.h"
#include "platform/LocalHost.h"
#include "platform/XmlFile.h"

namespace {

// Reads the named attribute of the first child element of that name under the root; a missing
// element or attribute gives pugixml's empty value.
QString attr(const pugi::xml_document& doc, const char* element, const char* name) {
    return xmlfile::toQString(doc.document_element().child(element).attribute(name).value());
}

TEST(XmlFile, TheDeclaredEncodingIsHonoured) {
    struct Case {
        const char* label;
        QByteArray bytes;
    };
    // Every case, whatever its declaration or byte order mark, must give the same attribute text;
    // the last mixes a character reference with code page bytes.
    const Case cases[] = {
        {"Windows-1251", "<?xml version=\"1.0\" encoding=\"Windows-1251\"?><S><N v=\"\xCF\xF0\xE8\xE2\xE5\xF2\"/></S>"},
        {"windows-1251 lower case, single quotes",
         "<?xml version='1.0' encoding='windows-1251'?><S><N v=\"\xCF\xF0\xE8\xE2\xE5\xF2\"/></S>"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S><N v=\"Привет\"/></S>"},
        {"no declaration: UTF-8", "<S><N v=\"Привет\"/></S>"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF<S><N v=\"Привет\"/></S>"},
        {"character references",
         "<?xml version=\"1.0\" encoding=\"Windows-1251\"?><S><N v=\"&#1055;\xF0\xE8\xE2\xE5\xF2\"/></S>"},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        QString error;
        ASSERT_TRUE(xmlfile::parse(c.bytes, doc, &error)) << c.label << ": " << error.toStdString();
        EXPECT_EQ(attr(doc, "N", "v"), QStringLiteral("Привет")) << c.label;
    }
}

TEST(XmlFile, BadDocumentsAreRefusedWithAReason) {
    struct Case {
        const char* label;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "No document element"},
        {"text", "hello", "No document element"},
        {"unclosed", "<S><N>", "offset"},
        {"two roots", "<S/><T/>", ""}, // pugixml accepts siblings at top level; the first element is the root
        {"doctype", "<!DOCTYPE S><S/>", "document type"},
        {"entity definition", "<!DOCTYPE S [<!ENTITY e SYSTEM \"/etc/passwd\">]><S>&e;</S>", "document type"},
        {"name the code page cannot hold", "<S><N \xE6\x97\xA5=\"1\"/></S>", "name that Windows-1251"},
        // a byte order mark is a character of the name where it stands, even at the name's start
        {"attribute name after a byte order mark", "<S><N \xEF\xBB\xBFx=\"1\"/></S>", "name that Windows-1251"},
        {"element name after a byte order mark", "<S><\xEF\xBB\xBFN/></S>", "name that Windows-1251"},
        {"name from bytes that are no UTF-8",
         "<S><N a\x93"
         "b=\"1\"/></S>",
         "name that Windows-1251"},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        QString error;
        const bool ok = xmlfile::parse(c.bytes, doc, &error);
        // An empty reason marks a document that must be accepted.
        if (QByteArray(c.reason).isEmpty()) {
            EXPECT_TRUE(ok) << c.label;
            continue;
        }
        EXPECT_FALSE(ok) << c.label;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.label << ": " << error.toStdString();
        EXPECT_FALSE(doc.first_child()) << c.label; // nothing half-parsed is handed on
    }
}

// &ext; has no definition, so it is kept as text, while the predefined &amp; still becomes &.
TEST(XmlFile, UndeclaredEntitiesAreNotExpanded) {
    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(xmlfile::parse("<S><N v=\"&ext;&amp;\"/></S>", doc, &error));
    EXPECT_EQ(attr(doc, "N", "v"), QStringLiteral("&ext;&"));
}

QByteArray nested(int depth) {
    QByteArray out;
    // Each level takes 7 bytes: 3 for <a> and 4 for </a>.
    out.reserve(depth * 7);
    for (int i = 0; i < depth; ++i) {
        out.append("<a>");
    }
    for (int i = 0; i < depth; ++i) {
        out.append("</a>");
    }
    return out;
}

TEST(XmlFile, DeepNestingIsRefused) {
    pugi::xml_document doc;
    QString error;
    // 300000 levels are refused with a message, and the limit is exact: MaxDepth levels parse and
    // serialise, one more does not.
    EXPECT_FALSE(xmlfile::parse(nested(300000), doc, &error));
    EXPECT_TRUE(error.contains("nested deeper")) << error.toStdString();
    EXPECT_FALSE(xmlfile::parse(nested(xmlfile::MaxDepth + 1), doc, &error));
    ASSERT_TRUE(xmlfile::parse(nested(xmlfile::MaxDepth), doc, &error)) << error.toStdString();
    EXPECT_FALSE(xmlfile::serialize(doc).isEmpty());
}

TEST(XmlFile, SerialisingNamesWindows1251AndEscapesWhatItCannotHold) {
    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(xmlfile::parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><S v=\"Ж日😀\">\xE2\x84\x96 \xE2\x82\xAC</S>",
                               doc, &error));
    // Characters the code page holds come out as single bytes, the others as decimal references;
    // parsing the result gives the original text, and serialising again gives the same bytes.
    const QByteArray bytes = xmlfile::serialize(doc);
    EXPECT_EQ(bytes, QByteArray("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                "<S v=\"\xC6&#26085;&#128512;\">\xB9 \x88</S>\n"));
    pugi::xml_document again;
    ASSERT_TRUE(xmlfile::parse(bytes, again, &error));
    EXPECT_EQ(xmlfile::toQString(again.document_element().attribute("v").value()), QStringLiteral("Ж日😀"));
    EXPECT_EQ(xmlfile::serialize(again), bytes);
}

TEST(XmlFile, ADeclarationNotNamingWindows1251ExactlyIsRewritten) {
    // Qt would take the mangled label for Windows-1251, but the next load would not: the bytes must say it plainly.
    for (const QByteArray& label : {QByteArray("Windows-125\xF3\xF3\x31"), QByteArray("cp1251"), QByteArray("UTF-8")}) {
        pugi::xml_document doc;
        QString error;
        // Whatever the input declared, the output names Windows-1251 exactly, and the UTF-8 value
        // set afterwards reads back intact.
        ASSERT_TRUE(xmlfile::parse("<?xml version=\"1.0\" encoding=\"" + label + "\"?><S v=\"x\"/>", doc, &error));
        doc.document_element().attribute("v").set_value("\xD0\x96"); // Ж
        const QByteArray bytes = xmlfile::serialize(doc);
        EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>")) << bytes.constData();
        pugi::xml_document again;
        ASSERT_TRUE(xmlfile::parse(bytes, again, &error));
        EXPECT_EQ(xmlfile::toQString(again.document_element().attribute("v").value()), QStringLiteral("Ж"));
    }
}

TEST(XmlFile, CommentsAndUnknownContentSurviveASave) {
    const QByteArray bytes = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                             "<!-- kept -->\n"
                             "<Setting>\n"
                             "  <?app data?>\n"
                             "  <X a=\"1\" b=\"2\">text  with  blanks</X>\n"
                             "</Setting>\n";
    pugi::xml_document doc;
    QString error;
    ASSERT_TRUE(xmlfile::parse(bytes, doc, &error));
    // Comments, processing instructions and runs of blanks in text come back byte for byte.
    EXPECT_EQ(xmlfile::serialize(doc), bytes);
}

TEST(XmlFile, SaveReplacesTheFileWholeOrNotAtAll) {
    TempDir dir;
    const QString path = dir.file("param.xml");
    ASSERT_TRUE(dir.write("param.xml", "old"));
    pugi::xml_document doc;
    xmlfile::newDocument(doc, "Setting");
    QString error;
    ASSERT_TRUE(xmlfile::save(doc, path, &error)) << error.toStdString();
    EXPECT_TRUE(dir.read("param.xml").startsWith("<?xml"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"param.xml"}); // no temporary left behind

    // The target is a folder: nothing can be renamed over it.
    ASSERT_TRUE(QDir().mkpath(dir.file("taken.xml")));
    // The failure carries a reason, and neither a temporary nor a new file is left.
    EXPECT_FALSE(xmlfile::save(doc, dir.file("taken.xml"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"param.xml"});
}

TEST(LocalHost, GivesTheNameAndADottedAddressOrFalse) {
    QString name;
    // Starts as "stale" so the test sees that a failed lookup empties the address.
    QString address = "stale";
    const bool ok = localHostInfo(&name, &address);
    EXPECT_FALSE(name.isEmpty());
    if (ok) {
        // On success the address has four dotted parts and is not in 127.x.x.x.
        EXPECT_EQ(address.split('.').size(), 4) << address.toStdString();
        EXPECT_FALSE(address.startsWith("127."));
    } else {
        EXPECT_TRUE(address.isEmpty());
    }
}

TEST(GlobalsStartUp, MakesTheCacheFolderAndReadsTheFile) {
    TempDir dir;
    TErrorLog errors;
    TScopedErrorReporter scope(&errors);
    const QString before = QDir::currentPath();
    // InitGlobals works from the current folder, so the test moves into a temporary one holding
    // NomikCache/param.xml and moves back straight after.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(QDir().mkpath("NomikCache"));
    QFile::copy(QStringLiteral(NOMIK_FIXTURES_DIR "/settings/settings_full.xml"), "NomikCache/param.xml");
    InitGlobals();
    QDir::setCurrent(before);

    // AppDir is the canonical current folder and CacheDir its NomikCache subfolder with a trailing
    // slash.
    EXPECT_EQ(AppDir, QDir(dir.path()).canonicalPath());
    EXPECT_EQ(CacheDir, AppDir + "/NomikCache/");
    EXPECT_TRUE(QDir(PhotoDir()).exists());
    EXPECT_EQ(iHostPort, 9090);
    EXPECT_EQ(TemplateSettings->PhotoWidth, 600);
    EXPECT_FALSE(LocalHostName.isEmpty());
    EXPECT_TRUE(errors.messages.isEmpty());

    // FinalizeGlobals leaves TemplateSettings null and CacheDir empty; ResetSettingsDefaults then
    // restores the defaults for later tests.
    FinalizeGlobals();
    EXPECT_EQ(TemplateSettings, nullptr);
    EXPECT_TRUE(CacheDir.isEmpty());
    ResetSettingsDefaults();
}

} // namespace
