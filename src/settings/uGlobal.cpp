#include "settings/uGlobal.h"

QString AppDir;
QString CacheDir;

QString IPAdress = QStringLiteral("127.0.0.1");
int iHostPort = 8082;
bool ChangeIPAdress = false;
int ProtocolEntries = 500;
bool HideInfo = false;
int HideInfoTime = 300;
bool HideInfoMin = true;
bool TopMost = false;
bool EnterLogin = false;
TTemplateSettings* TemplateSettings = nullptr;

bool ServerConnected = false;
QString LocalHostName;
QString LocalHostAddress;

bool TTemplateSettings::Equals(const TTemplateSettings& o) const {
    return PhotoWidth == o.PhotoWidth && PhotoHeight == o.PhotoHeight && SurName == o.SurName &&
           FirstName == o.FirstName && Patronymic == o.Patronymic && Status == o.Status && Department == o.Department &&
           Post == o.Post && Birth == o.Birth && Company == o.Company && Workphone == o.Workphone && Phone == o.Phone &&
           Schedule == o.Schedule && Address == o.Address && EnterTime == o.EnterTime && Auto == o.Auto &&
           TabNum == o.TabNum;
}

QString PhotoDir() {
    return CacheDir + QStringLiteral("img/");
}
