#!/usr/bin/python3
"""Compares every field of the executable report with what python3-pefile reads from the same file.

Usage: compare_pefile.py [--pereport BIN] [--golden] [--optional] FILE...
  --pereport BIN  check the report that BIN FILE prints
  --golden        check the committed golden report FILE.report
  --optional      skip files that do not exist (system DLLs that may not be installed)
Exits 0 when every report matches, 1 with a list of differences otherwise, 77 (skipped) when pefile
is missing or, with --optional, no file is there.
"""
import os
import subprocess
import sys

try:
    import pefile
except ImportError:
    print("python3-pefile is not installed")
    sys.exit(77)

# pefile stops at 8192 exported names and cuts names at 512 bytes; big real DLLs (libgnat has
# 14,000 exports) go past both, and the report keeps names up to 4096 bytes.
MAX_EXPORTS = 1 << 20
pefile.MAX_IMPORT_SYMBOLS = 1 << 20
pefile.MAX_SYMBOL_NAME_LENGTH = 4096
pefile.MAX_IMPORT_NAME_LENGTH = 4096

RULE = "-" * 89
TAB = "\t"


class Mismatch(Exception):
    pass


class Reader:
    """Walks the report's lines in order; every expectation that fails raises Mismatch."""

    def __init__(self, lines, where):
        self.lines = lines
        self.pos = 0
        self.where = where

    def peek(self):
        return self.lines[self.pos] if self.pos < len(self.lines) else None

    def next(self):
        if self.pos >= len(self.lines):
            raise Mismatch("%s: report ends early" % self.where)
        line = self.lines[self.pos]
        self.pos += 1
        return line

    def expect(self, text):
        line = self.next()
        if line != text:
            raise Mismatch("%s: line %d is %r, expected %r" % (self.where, self.pos, line, text))

    def block(self, title, first=" "):
        self.expect(first)
        self.expect(title)
        self.expect(RULE)

    def value(self, label, expected, digits):
        line = self.next()
        if not line.startswith(label + TAB):
            raise Mismatch("%s: line %d is %r, expected label %r" % (self.where, self.pos, line, label))
        self.check(label, line[len(label) + 1:], hexa(expected, digits))

    def check(self, what, got, expected):
        if got != expected:
            raise Mismatch("%s: %s is %r, pefile says %r" % (self.where, what, got, expected))


def hexa(value, digits):
    return "%0*X" % (digits, value)


def text(raw):
    """A name from the file as the report shows it: ANSI decoded, control characters as '?'."""
    if raw is None:
        return ""
    raw = bytes(b if b >= 0x20 and b != 0x7F else 0x3F for b in raw)
    return raw.decode("cp1252", errors="replace")


def split_tabs(line, count, what, reader):
    fields = line.split(TAB)
    if len(fields) != count:
        raise Mismatch("%s: %s line %r has %d fields, expected %d" % (reader.where, what, line, len(fields), count))
    return fields


def check_file_header(r, fh):
    r.block("FileHeaderInfo")
    r.value("Machine:             ", fh.Machine, 4)
    r.value("NumberOfSections:    ", fh.NumberOfSections, 4)
    r.value("TimeDateStamp:       ", fh.TimeDateStamp, 8)
    r.value("PointerToSymbolTable:", fh.PointerToSymbolTable, 8)
    r.value("NumberOfSymbols:     ", fh.NumberOfSymbols, 8)
    r.value("SizeOfOptionalHeader:", fh.SizeOfOptionalHeader, 4)
    r.value("Characteristics:     ", fh.Characteristics, 4)


def check_optional_header(r, oh, plus):
    r.block("OptionHeaderInfo", "  ")
    r.value("AddressOfEntryPoint:", oh.AddressOfEntryPoint, 8)
    r.value("ImageBase:          ", oh.ImageBase, 8)
    r.value("BaseOfCode:         ", oh.BaseOfCode, 8)
    if plus:
        if hasattr(oh, "BaseOfData"):
            raise Mismatch("%s: pefile reads a BaseOfData from a PE32+ header" % r.where)
    else:
        r.value("BaseOfData:         ", oh.BaseOfData, 8)
    r.value("SizeOfImage:        ", oh.SizeOfImage, 8)
    r.value("SizeOfHeaders:      ", oh.SizeOfHeaders, 8)
    r.value("SectionAlignment:   ", oh.SectionAlignment, 8)
    r.value("FileAlignment:      ", oh.FileAlignment, 8)
    r.value("Subsystem:          ", oh.Subsystem, 8)
    r.value("CheckSum:           ", oh.CheckSum, 4)
    r.value("DllCharacteristics: ", oh.DllCharacteristics, 4)


def check_sections(r, pe):
    r.block("Section Table")
    r.expect("Name    \tVAddress\tVSize   \tROffset \tRSize   \tFlags\t")
    for s in pe.sections:
        f = split_tabs(r.next(), 8, "section", r)
        name = s.Name.split(b"\0", 1)[0]
        r.check("section name", f[0], text(name))
        r.check("section %s gap" % text(name), f[1], "")
        r.check("section %s VirtualAddress" % text(name), f[2], hexa(s.VirtualAddress, 8))
        r.check("section %s VirtualSize" % text(name), f[3], hexa(s.Misc_VirtualSize, 8))
        r.check("section %s PointerToRawData" % text(name), f[4], hexa(s.PointerToRawData, 8))
        r.check("section %s SizeOfRawData" % text(name), f[5], hexa(s.SizeOfRawData, 8))
        r.check("section %s Characteristics" % text(name), f[6], hexa(s.Characteristics, 8))
        r.check("section %s end" % text(name), f[7], "")


def check_directories(r, oh):
    r.block("Data Directory")
    r.expect("Name\tExpTable\tImpTable\tResource\tException\tSecurity\tRelotion\tDebug\t\tCopyright\tGlobalptr\t"
             "TlsTable\tLoadconfig\tBoundImport\tIAT\t\tDelayImport\tCOM\t\tNoUse\t")
    dirs = list(oh.DATA_DIRECTORY)[:16]
    rvas = [d.VirtualAddress for d in dirs] + [0] * (16 - len(dirs))
    sizes = [d.Size for d in dirs] + [0] * (16 - len(dirs))
    for label, values in (("RVA", rvas), ("Size", sizes)):
        f = split_tabs(r.next(), 18, label, r)
        r.check("directory line label", f[0], label)
        for i, v in enumerate(values):
            r.check("directory %d %s" % (i, label), f[i + 1], hexa(v, 8))


def check_exports(r, pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        r.block("Can't get Export Directory!")
        return
    exp = pe.DIRECTORY_ENTRY_EXPORT
    d = exp.struct
    r.block("Export Dir Table")
    r.value("Characteristics:      ", d.Characteristics, 8)
    r.value("TimeDateStamp:        ", d.TimeDateStamp, 8)
    r.value("Base:                 ", d.Base, 8)
    r.value("Name:                 ", d.Name, 8)
    r.value("NumberOfFunctions:    ", d.NumberOfFunctions, 8)
    r.value("NumberOfNames:        ", d.NumberOfNames, 8)
    r.value("AddressOfFunctions:   ", d.AddressOfFunctions, 8)
    r.value("AddressOfNames:       ", d.AddressOfNames, 8)
    r.value("AddressOfNameOrdinals:", d.AddressOfNameOrdinals, 8)
    line = r.next()
    r.check("DllName line", line, "DllName:              \t" + text(exp.name))
    if d.AddressOfFunctions == 0 or pe.get_section_by_rva(d.AddressOfFunctions) is None:
        return
    r.block("Export Functions Table")
    r.expect("Ordinal \tRVA     \tFunctionName")
    # pefile lists the slots whose address is not 0; names come first in name order, so the first
    # named symbol of an ordinal is the one the report shows.
    symbols = {}
    for s in exp.symbols:
        entry = symbols.setdefault(s.ordinal, [s.address, None])
        if entry[1] is None and s.name is not None:
            entry[1] = s.name
    for i in range(d.NumberOfFunctions):
        ordinal = d.Base + i
        line = r.next()
        if ordinal not in symbols:
            r.check("export slot %d" % i, line, "")
            continue
        address, name = symbols[ordinal]
        f = split_tabs(line, 4, "export", r)
        r.check("export %d ordinal" % i, f[0], hexa(ordinal, 4) + "    ")
        r.check("export %d address" % i, f[1], hexa(address, 8))
        r.check("export %d name" % i, f[2], "-" if name is None else text(name))
        r.check("export %d end" % i, f[3], "")


def check_imports(r, pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_IMPORT"):
        r.block("Can't get ImportDesc!")
        return
    r.block("Import Table")
    plus = pe.OPTIONAL_HEADER.Magic == 0x20B
    for desc in pe.DIRECTORY_ENTRY_IMPORT:
        d = desc.struct
        r.expect("DllName     \tFirstThunk\tTimeStamp\tForwardChin\tName    \tFirstThunk")
        f = split_tabs(r.next(), 7, "descriptor", r)
        r.check("DllName", f[0], text(desc.dll))
        for k, v in zip(range(1, 6), (d.OriginalFirstThunk, d.TimeDateStamp, d.ForwarderChain, d.Name,
                                      d.FirstThunk)):
            r.check("%s descriptor field %d" % (text(desc.dll), k), f[k], hexa(v, 8))
        r.expect(" ")
        if desc.imports:
            r.expect("\tThunkRVA\tThunkValue\tHint\tFunctionName\t")
        for imp in desc.imports:
            f = split_tabs(r.next(), 6, "thunk", r)
            where = "%s thunk %X" % (text(desc.dll), imp.thunk_rva)
            r.check(where + " start", f[0], "")
            r.check(where + " rva", f[1], hexa(imp.thunk_rva, 8))
            r.check(where + " value", f[2], hexa(imp.struct_table.AddressOfData, 8))
            if imp.import_by_ordinal:
                r.check(where + " hint", f[3], "-")
                r.check(where + " name", f[4], "Ord:%08X" % imp.ordinal)
            else:
                r.check(where + " hint", f[3], hexa(imp.hint, 4))
                r.check(where + " name", f[4], text(imp.name))
            r.check(where + " end", f[5], "")
        r.expect(" ")


def compare(path, title_name, lines, where):
    pe = pefile.PE(path, fast_load=True, max_symbol_exports=MAX_EXPORTS)
    # Only what the report shows: relocations and resources of a big DLL take pefile seconds.
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    r = Reader(lines, where)
    r.expect("PE FORMAT FILE INFOMATION OF " + title_name)
    r.expect(RULE)
    check_file_header(r, pe.FILE_HEADER)
    check_optional_header(r, pe.OPTIONAL_HEADER, pe.OPTIONAL_HEADER.Magic == 0x20B)
    check_sections(r, pe)
    check_directories(r, pe.OPTIONAL_HEADER)
    check_exports(r, pe)
    check_imports(r, pe)
    if r.peek() is not None:
        raise Mismatch("%s: line %d %r follows the import table" % (where, r.pos + 1, r.peek()))
    return r.pos


def report_lines(data):
    text_ = data.decode("utf-8")
    lines = text_.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def main(argv):
    pereport = None
    golden = False
    optional = False
    files = []
    args = iter(argv)
    for a in args:
        if a == "--pereport":
            pereport = next(args)
        elif a == "--golden":
            golden = True
        elif a == "--optional":
            optional = True
        else:
            files.append(a)
    failures = []
    checked = 0
    for path in files:
        if not os.path.exists(path):
            if optional:
                print("skipped (not installed): %s" % path)
                continue
            failures.append("%s: missing" % path)
            continue
        sources = []
        if pereport:
            out = subprocess.run([pereport, path], check=True, stdout=subprocess.PIPE).stdout
            sources.append(("pereport %s" % path, path, report_lines(out)))
        if golden:
            with open(path + ".report", "rb") as f:
                # Golden reports are titled with the bare file name.
                sources.append(("%s.report" % path, os.path.basename(path), report_lines(f.read())))
        for where, title_name, lines in sources:
            try:
                count = compare(path, title_name, lines, where)
                checked += 1
                print("ok: %s (%d lines)" % (where, count))
            except Mismatch as e:
                failures.append(str(e))
    for f in failures:
        print("MISMATCH " + f)
    if not failures and checked == 0:
        print("nothing was compared")
        return 77 if optional else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
