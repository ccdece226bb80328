// The subcommands of qrn that live in their own files.
#pragma once

namespace qrn {

int Search(int argc, char** argv);
int Add(int argc, char** argv);

}  // namespace qrn
