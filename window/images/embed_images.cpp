// Build-time tool: decodes the window's pictures (the icon's PNGs, the
// button's BMP) once, with Qt's own readers, and writes their pixels as C++
// arrays, so that the program builds them from memory without loading any
// image reader or plugin at start-up.
//
//   zivive-embed-images OUTPUT.cpp [--premultiplied] NAME=FILE...
//
// Each NAME becomes `const zivive::EmbeddedImage NAME` (EmbeddedImages.h):
// its width, height and rows of 32-bit ARGB pixels, as QImage::Format_ARGB32
// holds them; those after --premultiplied as Format_ARGB32_Premultiplied
// does, converted by Qt itself, so that a pixmap can be made over them
// without a converted copy.

#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: zivive-embed-images OUTPUT.cpp [--premultiplied] NAME=FILE...\n",
                   stderr);
        return 2;
    }
    std::ofstream out(argv[1]);
    out << "// Made by zivive-embed-images at build time: do not edit.\n"
           "#include \"EmbeddedImages.h\"\n\nnamespace zivive {\n";
    bool premultiplied = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--premultiplied") {
            premultiplied = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "zivive-embed-images: %s: not NAME=FILE\n", arg.c_str());
            return 2;
        }
        const std::string name = arg.substr(0, equals);
        const QString file = QString::fromStdString(arg.substr(equals + 1));
        QImageReader reader(file);
        const QImage image = reader.read().convertToFormat(
            premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
        if (image.isNull()) {
            std::fprintf(stderr, "zivive-embed-images: %s: %s\n", qPrintable(file),
                         qPrintable(reader.errorString()));
            return 1;
        }
        out << "\nnamespace {\nconst std::uint32_t " << name << "Pixels[] = {";
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                char word[32];
                std::snprintf(word, sizeof word, "%s0x%08x,", x % 8 ? " " : "\n    ", row[x]);
                out << word;
            }
        }
        out << "\n};\n} // namespace\n\nconst EmbeddedImage " << name << "{" << image.width()
            << ", " << image.height() << ", " << name << "Pixels, "
            << (premultiplied ? "true" : "false") << "};\n";
    }
    out << "\n} // namespace zivive\n";
    out.close();
    return out ? 0 : 1;
}
