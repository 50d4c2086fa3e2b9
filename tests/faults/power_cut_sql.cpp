// power-cut-sql DATABASE: runs each line of standard input as SQL on one connection, for the power cut layer's own
// test, which kills it between lines. Each line is answered, after its rows ("row A|B|..."), with "[N] done" or
// "[N] error: MESSAGE", N counting the lines from 1. The line ".reopen" closes the connection and opens a new one.

#include <sqlite3.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

sqlite3* openDatabase(const char* path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        std::fprintf(stderr, "power-cut-sql: cannot open %s: %s\n", path, sqlite3_errmsg(db));
        std::exit(2);
    }
    return db;
}

int printRow(void*, int columns, char** values, char**) {
    std::string line = "row ";
    for (int i = 0; i < columns; ++i) {
        if (i > 0) {
            line += '|';
        }
        line += values[i] != nullptr ? values[i] : "";
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: power-cut-sql DATABASE\n");
        return 2;
    }
    sqlite3* db = openDatabase(argv[1]);
    std::string line;
    for (int number = 1; std::getline(std::cin, line); ++number) {
        if (line == ".reopen") {
            sqlite3_close(db);
            db = openDatabase(argv[1]);
            std::printf("[%d] done\n", number);
        } else if (char* error = nullptr; sqlite3_exec(db, line.c_str(), printRow, nullptr, &error) != SQLITE_OK) {
            std::printf("[%d] error: %s\n", number, error != nullptr ? error : "?");
            sqlite3_free(error);
        } else {
            std::printf("[%d] done\n", number);
        }
        std::fflush(stdout);
    }
    sqlite3_close(db);
    return 0;
}
