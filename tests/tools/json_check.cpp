// Reads one JSON document on standard input; exits 0 when it is a valid object holding every key
// named on the command line, else says what is wrong and exits 1.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv) {
  QFile input;
  if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    std::fprintf(stderr, "not a JSON object: %s at %d\n", qPrintable(error.errorString()), error.offset);
    return 1;
  }
  int missing = 0;
  for (int i = 1; i < argc; ++i) {
    if (!document.object().contains(QString::fromUtf8(argv[i]))) {
      std::fprintf(stderr, "no key '%s'\n", argv[i]);
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}
