// The adapter's life with every write of its devices kept in the model's write log, so that a
// test can compare what a routine wrote between two marks with the expected writes whole.
#pragma once

#include "life/life_fixture.h"
#include "support/write_sequence.h"

namespace qxe::test {

class WriteLogLifeTest : public LifeTest {
protected:
    void SetUp() override
    {
        LifeTest::SetUp();
        Log().ClearWriteLog();
        Host().SetAccessTrace(&Log());
    }
    // Outlives the devices of every test.
    static sim::Trace& Log()
    {
        static sim::Trace trace;
        return trace;
    }
    // The current device's writes since the mark (door registers left out).
    WriteLines WritesSince(const char* mark) { return LoggedLines(Log(), mark, Dev().Index()); }
};

}  // namespace qxe::test
