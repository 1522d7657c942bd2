#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoFlashRecovery.h"
#include "env/OrvoEnv.h"

#include <gtest/gtest.h>

#include <vector>

// Copies that wait for their device, or were set aside, are named at every start with their
// device and path; other files of the folder are not.
TEST(OrvoFlashRecovery, TheStartLogNamesEveryCopyWithItsDevice)
{
    const OrvoTest::UserFolderScope folder;
    struct Case
    {
        const char *file;
        const char *device;
        const char *state;
    };
    const std::vector<Case> cases = {
        {"kavel40-31313035443345343030303043304445.restore", "1105D3E40000C0DE", "is pending in"},
        {"kavel30-3130303341314232.restore.kept-20240501080000", "1003A1B2", "is kept aside in"},
        {"kavel30-3130303341314232.restore.kept-20240501080000-1", "1003A1B2", "is kept aside in"},
    };
    const QString user = OrvoEnv::instance()->userFolder() + QLatin1Char('/');
    for (const Case &c : cases)
        ASSERT_TRUE(OrvoTest::writeFile(user + QLatin1String(c.file), QByteArray("copy")));
    ASSERT_TRUE(OrvoTest::writeFile(user + QStringLiteral("notes.restore.txt"), QByteArray("other")));

    OrvoMessageCapture capture;
    OrvoFlashRecovery::logCopies();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = user + QLatin1String(c.file);
        bool named = false;
        for (const OrvoMessageCapture::Message &message : capture.messages()) {
            named = named ||
                    (message.text.contains(path + QLatin1Char('"')) && message.text.contains(QLatin1String(c.device)) &&
                     message.text.contains(QLatin1String(c.state)));
        }
        EXPECT_TRUE(named);
    }
    EXPECT_EQ(capture.messages().size(), qsizetype(cases.size()));
}
