// The Symbol font's characters (Windows' symbol code page, 42): a byte of text in the Symbol font,
// or the private-use character U+F0xx that word processors write for one, is a Greek letter, a
// mathematical sign or a bullet of Unicode.
#pragma once

#include <optional>
#include <string_view>

namespace kavelin::rtf {

inline constexpr int kSymbolCodePage = 42;

// Fonts of symbols: Symbol, whose bytes and U+F0xx are in the symbol code page, and OpenSymbol, a
// font of Unicode whose U+F0xx (where it holds no glyph) are Symbol's too.
enum class SymbolFont { None, Symbol, OpenSymbol };
SymbolFont SymbolFontOf(std::string_view name);

// The character of Symbol's byte `byte`; U+F000 + byte for the bytes it has none for.
char32_t SymbolToUnicode(unsigned char byte);

// The byte of Symbol that shows `c` (U+F0xx is byte xx); none when Symbol has no such character.
std::optional<unsigned char> UnicodeToSymbol(char32_t c);

}  // namespace kavelin::rtf
