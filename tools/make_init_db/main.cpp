// Builds the seed database that ships with the game: make_init_db <path>, e.g. assets/InitBase.db.

#include "store/local_store.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <path of the seed database to write>\n",
                     argc > 0 ? argv[0] : "make_init_db");
        return 2;
    }
    if (!mh::createInitDB(argv[1]))
    {
        std::fprintf(stderr, "cannot build the seed database %s\n", argv[1]);
        return 1;
    }
    return 0;
}
