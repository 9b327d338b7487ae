// The master record as tests write it, and a check of master_info against it.
#pragma once

#include <cstdint>
#include <string>

struct record_text {
    std::uint32_t serial;
    const char* master;
    std::uint16_t port;
    const char* web1;
    const char* web2;
};

std::string dotted(std::uint32_t addr);
// Expects master_info to hold exactly want.
void expect_record(const record_text& want);
