// A fresh temporary folder as the working directory of one test, and small file
// helpers for what the program keeps there (master.ini).
#pragma once

#include <optional>
#include <string>

class work_dir {
  public:
    work_dir();   // creates the folder and changes into it
    ~work_dir();  // changes back and removes the folder with all it holds
    work_dir(const work_dir&) = delete;
    work_dir& operator=(const work_dir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

// The whole content of a file, byte for byte; nothing when it cannot be read.
std::optional<std::string> read_whole_file(const char* name);
// The same, with "" for a file that cannot be read.
std::string read_text(const std::string& path);
// Whether an ELF program names a library of the name's start among the ones
// it needs: their names lie in the file as text.
bool needs_library(const std::string& program, const std::string& name);
// Replaces a file with exactly these bytes.
void write_whole_file(const char* name, const std::string& content);
