/*
 * Checks the built-in card template, a Windows-1251 XHTML page, and how TCardDocument works on it:
 * it parses the page into elements looked up by id, fills them from an event message, and
 * serializes the page back. BuildCard applies the template switches first and removes each
 * switched-off element along with its subtree. Fill then writes the event's values into the
 * elements that are left, and Serialize produces the page text. The helpers below build a card
 * from the built-in template and make settings with every switch off. GlobalsGuard gives a test
 * its own cache folder and the default globals.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include "display/DisplayFixtures.h"
#include "display/uCardDocument.h"
#include "display/uDataXml.h"
#include "platform/Win1251.h"

using displaytest::GlobalsGuard;
using displaytest::sampleEvent;

namespace {

// These are the value elements, which the built-in template fills with "неизвестно". The label ids
// below hold fixed captions and are only checked for presence.
const QStringList kValueIds = {"timeEvent", "Status",   "Event",     "Department", "Company", "Post",   "WorkPhone",
                               "HomePhone", "Schedule", "TabNumber", "BirthDate",  "Auto",    "Address"};
const QStringList kLabelIds = {"EnterTimeLabel", "StatusLabel",    "DepartmentLabel", "CompanyLabel",
                               "PostLabel",      "WorkPhoneLabel", "PhoneLabel",      "ScheduleLabel",
                               "TabNumLabel",    "BirthLabel",     "AutoLabel",       "AddressLabel"};

// Builds a card from the built-in template under the given switches. A failed build fails the
// calling test, but the card is still returned.
TCardDocument builtCard(const TTemplateSettings& settings = TTemplateSettings()) {
    TDataModuleXml module;
    TCardDocument card;
    EXPECT_TRUE(card.BuildCard(module.TemplateUtf8(), settings));
    return card;
}

// Turns every switch off by walking a list of member pointers, so no field is set one by one.
TTemplateSettings allSwitchesOff() {
    TTemplateSettings s;
    for (bool TTemplateSettings::*sw :
         {&TTemplateSettings::SurName, &TTemplateSettings::FirstName, &TTemplateSettings::Patronymic,
          &TTemplateSettings::Status, &TTemplateSettings::Department, &TTemplateSettings::Post,
          &TTemplateSettings::Birth, &TTemplateSettings::Company, &TTemplateSettings::Workphone,
          &TTemplateSettings::Phone, &TTemplateSettings::Schedule, &TTemplateSettings::Address,
          &TTemplateSettings::EnterTime, &TTemplateSettings::Auto, &TTemplateSettings::TabNum}) {
        s.*sw = false;
    }
    return s;
}

} // namespace

// The raw bytes declare Windows-1251 both in the XML prolog and in the meta tag, and they store
// Cyrillic as single bytes. With default switches every value element holds "неизвестно", SurName
// holds one space, and Photo has a width of 170 but no src.
TEST(CardTemplate, IsWindows1251WithEveryElementAndUnknownValues) {
    const QByteArray bytes = TDataModuleXml::builtInTemplateBytes();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>"));
    // Cyrillic is stored as single bytes: "Статус:" in Windows-1251.
    EXPECT_TRUE(bytes.contains(win1251::fromUnicode(QStringLiteral("Статус:"))));
    EXPECT_TRUE(bytes.contains("content=\"text/html; charset=Windows-1251\""));
    EXPECT_TRUE(bytes.contains("<title>Untitled Document</title>"));
    EXPECT_TRUE(bytes.contains("<form name=\"frmCard\">"));

    const TCardDocument card = builtCard();
    for (const QString& id : kValueIds) {
        EXPECT_EQ(card.ElementText(id), QStringLiteral("неизвестно")) << id.toStdString();
    }
    for (const QString& id : kLabelIds + QStringList{"SurName", "FirstName", "Patronymic", "Photo"}) {
        EXPECT_TRUE(card.HasElement(id)) << id.toStdString();
    }
    EXPECT_EQ(card.ElementText(QStringLiteral("SurName")), QStringLiteral(" "));
    EXPECT_EQ(card.ElementText(QStringLiteral("EnterTimeLabel")), QStringLiteral("Время события: "));
    EXPECT_EQ(card.ElementText(QStringLiteral("PhoneLabel")), QStringLiteral("Домашний телефон: "));
    EXPECT_EQ(card.ElementAttribute(QStringLiteral("Photo"), QStringLiteral("src")), QString());
    EXPECT_EQ(card.ElementAttribute(QStringLiteral("Photo"), QStringLiteral("width")), QStringLiteral("170"));
    EXPECT_EQ(card.ElementAttribute(QStringLiteral("timeEvent"), QStringLiteral("class")), QStringLiteral("forma"));
}

// Fill takes the photo size from the settings and formats the event time as hh:mm:ss / dd.mm.yy.
// It looks names up by id: status 6 shows as Служащий, and company 3 and post 4 come from the
// reference lists that samplePerson fills.
TEST(CardDocument, FillsValuesAndKeepsTheNonBreakingSpacesBetweenTheNames) {
    GlobalsGuard g;
    g.templateSettings.PhotoWidth = 120;
    g.templateSettings.PhotoHeight = 160;
    TCardDocument card = builtCard();
    TMessageKolvex event = sampleEvent();
    event.Person.Photo = QStringLiteral("/photos/17.jpg");
    card.Fill(event, g.templateSettings);

    EXPECT_EQ(card.ElementText(QStringLiteral("SurName")), QStringLiteral("Иванов"));
    EXPECT_EQ(card.ElementText(QStringLiteral("Patronymic")), QStringLiteral("Сергеевич"));
    EXPECT_EQ(card.ElementText(QStringLiteral("timeEvent")), QStringLiteral("09:05:03 / 07.03.10"));
    EXPECT_EQ(card.ElementText(QStringLiteral("Event")), QStringLiteral("проход разрешён"));
    EXPECT_EQ(card.ElementText(QStringLiteral("Status")), QStringLiteral("Служащий"));
    EXPECT_EQ(card.ElementText(QStringLiteral("Company")), QStringLiteral("ООО «Северный завод»"));
    EXPECT_EQ(card.ElementText(QStringLiteral("Post")), QStringLiteral("Инженер-технолог"));
    EXPECT_EQ(card.ElementText(QStringLiteral("BirthDate")), QStringLiteral("02.11.1984"));
    EXPECT_EQ(card.ElementText(QStringLiteral("Auto")), QStringLiteral("А123ВС 77"));
    // Values the person lacks replace "неизвестно" with nothing.
    EXPECT_EQ(card.ElementText(QStringLiteral("Department")), QString());
    EXPECT_EQ(card.ElementText(QStringLiteral("Schedule")), QString());
    EXPECT_EQ(card.ElementAttribute(QStringLiteral("Photo"), QStringLiteral("src")), QStringLiteral("/photos/17.jpg"));
    EXPECT_EQ(card.ElementAttribute(QStringLiteral("Photo"), QStringLiteral("width")), QStringLiteral("120"));
    EXPECT_EQ(card.ElementAttribute(QStringLiteral("Photo"), QStringLiteral("height")), QStringLiteral("160"));

    // The non-breaking spaces between the surname, first name and patronymic spans survive Fill
    // and Serialize.
    const QString page = card.Serialize();
    EXPECT_TRUE(page.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>")));
    const QString nbsp(QChar(0x00A0));
    EXPECT_TRUE(page.contains(QStringLiteral("Иванов</span>") + nbsp + QStringLiteral("<span")));
    EXPECT_TRUE(page.contains(QStringLiteral("Пётр</span>") + nbsp + QStringLiteral("<span")));
}

// A default message carries empty values, so Fill clears every person element and the event name
// rather than leaving the template text in place.
TEST(CardDocument, AFreshMessageEmptiesEveryPersonElement) {
    GlobalsGuard g;
    TCardDocument card = builtCard();
    card.Fill(TMessageKolvex(), g.templateSettings);
    for (const char* id : {"SurName", "FirstName", "Patronymic", "Status", "Company", "Post", "WorkPhone", "HomePhone",
                           "TabNumber", "BirthDate", "Auto", "Address", "Event"}) {
        EXPECT_EQ(card.ElementText(QLatin1String(id)), QString()) << id;
    }
}

TEST(CardDocument, SwitchesRemoveTheirElementsWithTheirSubtrees) {
    struct Case {
        const char* name;
        bool TTemplateSettings::*sw;
        QStringList gone;
    } cases[] = {
        {"Birth", &TTemplateSettings::Birth, {"BirthLabel", "BirthDate"}},
        {"Phone", &TTemplateSettings::Phone, {"PhoneLabel", "HomePhone"}},
        {"Workphone", &TTemplateSettings::Workphone, {"WorkPhoneLabel", "WorkPhone"}},
        {"TabNum", &TTemplateSettings::TabNum, {"TabNumLabel", "TabNumber"}},
        // The time switch takes the time value with its label.
        {"EnterTime", &TTemplateSettings::EnterTime, {"EnterTimeLabel", "timeEvent"}},
    };
    // The element count with every switch on is the baseline for each case's difference.
    const int all = builtCard().ElementCount();
    for (const Case& c : cases) {
        TTemplateSettings s;
        // Each switch removes its label and its value together. The count drops by exactly the
        // number removed, so no other element goes with them.
        s.*c.sw = false;
        const TCardDocument card = builtCard(s);
        for (const QString& id : c.gone) {
            EXPECT_FALSE(card.HasElement(id)) << c.name << " " << id.toStdString();
            EXPECT_FALSE(card.Serialize().contains(QStringLiteral("id=\"%1\"").arg(id))) << c.name;
        }
        EXPECT_EQ(card.ElementCount(), all - c.gone.size()) << c.name;
    }
    TTemplateSettings phoneOff;
    phoneOff.Phone = false;
    const QString page = builtCard(phoneOff).Serialize();
    EXPECT_FALSE(page.contains(QStringLiteral("Домашний телефон")));
    EXPECT_TRUE(page.contains(QStringLiteral("Рабочий телефон")));
}

// With every switch off only Photo and Event remain as elements. The row count still matches the
// full card, because removal takes the spans and leaves the table rows. Values such as the surname
// and the time never reach the page.
TEST(CardDocument, AllSwitchesOffLeavesThePhotoAndTheEventRow) {
    GlobalsGuard g;
    const TTemplateSettings off = allSwitchesOff();
    TCardDocument card = builtCard(off);
    const int rowsBefore = builtCard().Serialize().count(QStringLiteral("<tr"));
    EXPECT_EQ(card.ElementCount(), 2);
    EXPECT_TRUE(card.HasElement(QStringLiteral("Photo")));
    EXPECT_TRUE(card.HasElement(QStringLiteral("Event")));

    TMessageKolvex event = sampleEvent();
    event.Person.Photo = TPerson::PlaceholderPhotoPath();
    card.Fill(event, off);
    const QString page = card.Serialize();
    EXPECT_TRUE(page.contains(QStringLiteral("Тип события:")));
    EXPECT_EQ(card.ElementText(QStringLiteral("Event")), QStringLiteral("проход разрешён"));
    EXPECT_EQ(card.ElementAttribute(QStringLiteral("Photo"), QStringLiteral("src")), TPerson::PlaceholderPhotoPath());
    // The table rows stay where their spans were removed.
    EXPECT_EQ(page.count(QStringLiteral("<tr")), rowsBefore);
    EXPECT_FALSE(page.contains(QStringLiteral("Иванов")));
    EXPECT_FALSE(page.contains(QStringLiteral("09:05:03")));
}

// Setting text or an attribute on an absent element returns false and changes nothing. A template
// that fails to parse makes BuildCard return false, but the previous document and its filled text
// stay. On a fresh card an empty template leaves TemplateReady false.
TEST(CardDocument, MissingElementsAreSkippedAndABrokenTemplateKeepsTheLastGoodDocument) {
    GlobalsGuard g;
    TTemplateSettings s;
    s.Status = false;
    TCardDocument card = builtCard(s);
    EXPECT_FALSE(card.SetElementText(QStringLiteral("Status"), QStringLiteral("x")));
    EXPECT_FALSE(card.SetElementAttribute(QStringLiteral("Nope"), QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_TRUE(card.SetElementText(QStringLiteral("Event"), QStringLiteral("вход")));

    EXPECT_FALSE(card.BuildCard("<html><body><span id=\"x\">", s));
    EXPECT_TRUE(card.TemplateReady());
    EXPECT_EQ(card.ElementText(QStringLiteral("Event")), QStringLiteral("вход"));

    TCardDocument fresh;
    EXPECT_FALSE(fresh.BuildCard(QByteArray(), s));
    EXPECT_FALSE(fresh.TemplateReady());
}

// The id attribute matches in any letter case (ID, Id, id), and the first element with a given id
// wins, so A reads "x" from the first paragraph. Switching SurName off removes Inner with it. The
// walk then continues to the following u, so C is still found and can be filled.
TEST(CardDocument, TheFirstIdAttributeInAnyLetterCaseFilesTheElement) {
    TCardDocument card;
    ASSERT_TRUE(card.BuildCard("<html><body><p ID=\"A\"><b id=\"B\">x</b></p><p Id=\"A\">second</p>"
                               "<i id=\"SurName\"><b id=\"Inner\"/></i><u id=\"C\"/></body></html>",
                               [] {
                                   TTemplateSettings s;
                                   s.SurName = false;
                                   return s;
                               }()));
    EXPECT_EQ(card.ElementText(QStringLiteral("A")), QStringLiteral("x")); // the first of two equal ids
    EXPECT_TRUE(card.HasElement(QStringLiteral("B")));
    EXPECT_FALSE(card.HasElement(QStringLiteral("Inner"))); // removed with its parent
    EXPECT_TRUE(card.HasElement(QStringLiteral("C")));      // the walk goes on after a removed subtree
    EXPECT_TRUE(card.SetElementText(QStringLiteral("C"), QStringLiteral("text")));
    EXPECT_TRUE(card.Serialize().contains(QStringLiteral("<u id=\"C\">text</u>")));
}

// Characters outside Windows-1251 become decimal character references per code point: U+0101 is
// 257, and U+1F600 is 128512 rather than two UTF-16 halves. Text that fits the code page encodes
// the same as win1251::fromUnicode.
TEST(CardDocument, EncodesForTheFileWithCharacterReferencesForWhatTheCodePageLacks) {
    const QString text = QStringLiteral("Ёж ") + QChar(0x0101) + QString::fromUcs4(U"\U0001F600");
    const QByteArray bytes = TCardDocument::encodeWin1251(text);
    EXPECT_EQ(bytes, win1251::fromUnicode(QStringLiteral("Ёж ")) + QByteArray("&#257;&#128512;"));
    EXPECT_EQ(TCardDocument::encodeWin1251(QStringLiteral("Ёж")), win1251::fromUnicode(QStringLiteral("Ёж")));
}

// The placeholder is written into the cache folder as img/nophoto.bmp and loads as a 128×128
// image. A later call that finds the file already there returns true and leaves the file as it is.
TEST(PlaceholderPhoto, IsWrittenOnceAndLoadsAsAnImage) {
    GlobalsGuard g;
    const QString path = TPerson::PlaceholderPhotoPath();
    ASSERT_TRUE(WritePlaceholderPhoto(path));
    const QImage image(path);
    EXPECT_EQ(image.size(), QSize(128, 128));
    // An existing file is left alone.
    ASSERT_TRUE(g.cache.write(QStringLiteral("img/nophoto.bmp"), "mine"));
    EXPECT_TRUE(WritePlaceholderPhoto(path));
    EXPECT_EQ(g.cache.read(QStringLiteral("img/nophoto.bmp")), QByteArray("mine"));
}
