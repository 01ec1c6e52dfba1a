// ctest-labels: threads
// The remote thread reads the document's file name while the main thread
// creates, names and saves the document.
#include "document/MQXML.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/TestSupport.h"

TEST(MQXMLThreads, FileNameIsReadSafelyFromAnotherThread)
{
    TTempFolder dir;
    TMQXML doc;
    doc.XSLStyleSheetFile = "";
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread remote([&] {
        while (!stop.load()) {
            const QString name = doc.FileName();
            // An empty name is allowed, since the document has none before its first naming and
            // after New; any other name without the full ending counts as torn.
            if (!name.isEmpty() && !name.endsWith(".xml"))
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 50; ++i) {
        doc.SetFileName(dir.File(QStringLiteral("a%1.xml").arg(i)));
        // The names cycle through b0 to b2, with even rounds saving automatically; round 49 writes
        // b1.xml last, which the Load below reads.
        doc.Save(dir.File(QStringLiteral("b%1.xml").arg(i % 3)), false, i % 2 == 0);
        if (i % 10 == 0)
            doc.New();
    }
    ASSERT_TRUE(doc.Load(dir.File("b1.xml")));
    stop = true;
    remote.join();
    EXPECT_EQ(torn.load(), 0);
    // Without one completed read, a torn count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(doc.FileName(), dir.File("b1.xml"));
}
