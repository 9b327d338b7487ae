/*
 * Compares the engine's global master_info with a wanted record field by field, using EXPECT so
 * that one run reports each differing field, the address in dotted form.
 */
#include "tests/support/master_record.h"

#include "master/master_file.h"
#include "platform/net.h"

#include <gtest/gtest.h>

std::string dotted(std::uint32_t addr)
{
    char text[32];
    net_inet_ntoa(addr, text, sizeof text);
    return text;
}

void expect_record(const record_text& want)
{
    EXPECT_EQ(master_info.serial, want.serial);
    EXPECT_EQ(dotted(master_info.master_addr), want.master);
    EXPECT_EQ(master_info.master_port, want.port);
    EXPECT_STREQ(master_info.web1, want.web1);
    EXPECT_STREQ(master_info.web2, want.web2);
}
