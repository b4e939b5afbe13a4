/*
 * Checks the two readers of zentar.ini, running NeedLogin and MdsLogonPassword on each case's
 * file. Login is asked for only with on=1 under Authorisation or when there is no file; any other
 * value, a missing key or an empty file does not ask. Section and key names match in any letter
 * case, and an absent or empty MDS password gives "1".
 */
#include <gtest/gtest.h>

#include "settings/uZentarIni.h"
#include "support/TempDir.h"

namespace {

struct IniCase {
    const char* name;
    const char* content; // nullptr: no file
    bool needLogin;
    const char* mdsPassword;
};

class ZentarIniTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(ZentarIniTest, ChoosesTheCheckAndThePassword) {
    const IniCase& c = GetParam();
    TempDir dir;
    const QString path = dir.file(QStringLiteral("zentar.ini"));
    if (c.content) {
        ASSERT_TRUE(dir.write(QStringLiteral("zentar.ini"), QByteArray(c.content)));
    }
    EXPECT_EQ(NeedLogin(path), c.needLogin);
    EXPECT_EQ(MdsLogonPassword(path), QString::fromLatin1(c.mdsPassword));
}

// Each case is named after its name field, so a failure shows which file was used.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZentarIniTest,
    ::testing::Values(IniCase{"absent", nullptr, true, "1"},
                      IniCase{"on0", "[Authorisation]\r\non=0\r\n", false, "1"},
                      IniCase{"on1", "[Authorisation]\r\non=1\r\n", true, "1"},
                      IniCase{"on2", "[Authorisation]\non=2\n", false, "1"},
                      IniCase{"onText", "[Authorisation]\non=yes\n", false, "1"},
                      IniCase{"noKey", "[Authorisation]\n", false, "1"},
                      IniCase{"empty", "", false, "1"},
                      IniCase{"anyCase", "[AUTHORISATION]\nOn=1\n[mds]\npassword=7\n", true, "7"},
                      IniCase{"password", "[MDS]\nPassword=secret9\n[Authorisation]\non=0\n", false, "secret9"},
                      IniCase{"emptyPassword", "[MDS]\nPassword=\n", false, "1"}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

} // namespace
