// The completions of sent lists as the host recorded them, for the tests that send.
#pragma once

#include <gtest/gtest.h>

#include <qxe_host.h>

namespace qxe::test {

// The status a sent list completed with, by the host's number of the list (from 1 in sending
// order), or -1 while it is not completed; fails the test when it was completed more than once.
inline int64_t SendStatusOf(const host::Host& host, uint64_t id)
{
    int64_t status = -1;
    int seen = 0;
    for (const auto& c : host.SendCompletions()) {
        if (c.Id == id) {
            status = uint32_t(c.Status);
            seen++;
        }
    }
    EXPECT_LE(seen, 1) << "list " << id << " completed " << seen << " times";
    return status;
}

}  // namespace qxe::test
