/*
 * Gives a test its own working directory for an object's lifetime, and reads and writes files
 * whole.
 */
#include "tests/peers/work_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

work_dir::work_dir()
{
    previous_ = std::filesystem::current_path().string();
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char name[] = "/tmp/mervyx-test-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
    std::filesystem::current_path(path_);
}

work_dir::~work_dir()
{
    std::error_code ec;
    // Errors go to ec because a throwing destructor would end the process.
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> read_whole_file(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string read_text(const std::string& path) { return read_whole_file(path.c_str()).value_or(""); }

bool needs_library(const std::string& program, const std::string& name)
{
    // The leading NUL ends the string before it, so "libc" finds "libc.so.6" but not "mylibc.so";
    // an unreadable program gives false.
    return read_text(program).find(std::string(1, '\0') + name) != std::string::npos;
}

void write_whole_file(const char* name, const std::string& content)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
}
