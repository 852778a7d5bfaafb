<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>tolvane::app::Application</name>
    <message>
        <source>AVI文件修复工具</source>
        <translation>AVI File Repair Tool</translation>
    </message>
    <message>
        <source>未知异常</source>
        <translation>Unknown exception</translation>
    </message>
</context>
<context>
    <name>tolvane::app::TForm1</name>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>文件格式:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>长度:</source>
        <translation>Length:</translation>
    </message>
    <message>
        <source>修复</source>
        <translation>Repair</translation>
    </message>
    <message>
        <source>修复文件错误</source>
        <translation>Repair the file's errors</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>中断执行</source>
        <translation>Stop the repair</translation>
    </message>
</context>
<context>
    <name>tolvane::app::TOpenDialog</name>
    <message>
        <source>AVI视频文件 (*.avi)</source>
        <translation>AVI video files (*.avi)</translation>
    </message>
</context>
<context>
    <name>tolvane::app::TSaveDialog</name>
    <message>
        <source>AVI视频文件 (*.avi)</source>
        <translation>AVI video files (*.avi)</translation>
    </message>
</context>
</TS>
