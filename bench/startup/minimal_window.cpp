// The start-up baseline: the smallest Qt Quick program with a window the
// size of the launcher's, one rectangle and one line of text.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                    "Window {\n"
                                    "  width: 1180; height: 740; visible: true; title: \"Minimal\"\n"
                                    "  Rectangle { anchors.fill: parent; color: \"#1d2026\"\n"
                                    "    Text { anchors.centerIn: parent; color: \"white\"; text: \"Minimal\" } }\n"
                                    "}\n"));
  if (engine.rootObjects().isEmpty()) return 1;
  return app.exec();
}
