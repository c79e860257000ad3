// The adapter's life with every write of its devices kept in the model's write log, so that a
// test can compare what a routine wrote between two marks with the expected writes whole,
// with its waits and the locks held at each write when it asks for them.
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
        Log().SetWriteContext(HeldLockContext);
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
    // The same with the waits and the held lines the options ask for.
    WriteLines WritesSince(const char* mark, const SequenceOptions& options)
    {
        return LoggedLines(Log(), mark, Dev().Index(), options);
    }
    // The writes between two marks, with the waits and held lines the options ask for.
    WriteLines WritesBetween(const char* mark, const char* to, const SequenceOptions& options)
    {
        return LoggedLinesBetween(Log(), mark, to, Dev().Index(), options);
    }
};

}  // namespace qxe::test
