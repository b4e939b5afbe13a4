#pragma once

// Shared by the display, card window and main object tests: a cache folder of its own, Russian regional
// settings, settings reset to their defaults, and a sample person with reference names.

#include <QString>

#include "data/uMessageKolvex.h"
#include "data/uReferenceLists.h"
#include "platform/RegionalSettings.h"
#include "settings/uGlobal.h"
#include "support/TempDir.h"

namespace displaytest {

// Restores the globals the display reads; each test starts from the defaults.
struct GlobalsGuard {
    TempDir cache;
    TTemplateSettings templateSettings;
    // The settings module owns the global template settings: this guard lends its own and gives the pointer back.
    TTemplateSettings* const savedTemplateSettings = TemplateSettings;

    GlobalsGuard() {
        CacheDir = cache.path() + QStringLiteral("/");
        ProtocolEntries = 500;
        HideInfo = false;
        HideInfoTime = 300;
        TopMost = false;
        TemplateSettings = &templateSettings;
        TRegionalSettings::setCurrent(TRegionalSettings::defaults());
    }
    ~GlobalsGuard() {
        TemplateSettings = savedTemplateSettings;
        CacheDir.clear();
        ProtocolEntries = 500;
        HideInfo = false;
        TopMost = false;
        CompanyList.Clear();
        PostList.Clear();
        DivisionList.Clear();
        GroupList.Clear();
    }
};

inline TPerson samplePerson(int id = 17) {
    if (!CompanyList.Find(QStringLiteral("3"))) {
        auto* company = new TCompany;
        company->ID = 3;
        company->Name = QStringLiteral("ООО «Северный завод»");
        CompanyList.Add(company->IDText(), company);
        auto* post = new TPost;
        post->ID = 4;
        post->Name = QStringLiteral("Инженер-технолог");
        PostList.Add(post->IDText(), post);
    }
    TPerson p;
    p.ID = id;
    p.Company = 3;
    p.Post = 4;
    p.Status = 6;
    p.Name = QStringLiteral("Иванов");
    p.FirstName = QStringLiteral("Пётр");
    p.MidName = QStringLiteral("Сергеевич");
    p.WorkPhone = QStringLiteral("22-15-07");
    p.HomePhone = QStringLiteral("8 912 555-01-02");
    p.TabNumber = QStringLiteral("000417");
    p.Avto = QStringLiteral("А123ВС 77");
    p.Address = QStringLiteral("г. Пермь, ул. Ленина, 5");
    p.BirthDate = datetime::encodeDate(1984, 11, 2);
    return p;
}

inline TMessageKolvex sampleEvent(const QString& surname = QStringLiteral("Иванов"), TColor color = clWindow) {
    TMessageKolvex m;
    m.Event = 28;
    m.Time = datetime::encodeDateTime(2010, 3, 7, 9, 5, 3);
    m.EventName = QStringLiteral("проход разрешён");
    m.ReaderName = QStringLiteral("Вход 1");
    m.ComputerName = QStringLiteral("POST-1");
    m.Person = samplePerson();
    m.Person.Name = surname;
    m.Color = color;
    return m;
}

} // namespace displaytest
