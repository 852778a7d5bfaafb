<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="zh_CN">
<context>
    <name>tolvane::app::Application</name>
    <message>
        <source>AVI文件修复工具</source>
        <translation>AVI文件修复工具</translation>
    </message>
    <message>
        <source>未知异常</source>
        <translation>未知异常</translation>
    </message>
</context>
<context>
    <name>tolvane::app::TForm1</name>
    <message>
        <source>浏览</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>文件格式:</source>
        <translation>文件格式:</translation>
    </message>
    <message>
        <source>长度:</source>
        <translation>长度:</translation>
    </message>
    <message>
        <source>修复</source>
        <translation>修复</translation>
    </message>
    <message>
        <source>修复文件错误</source>
        <translation>修复文件错误</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>中断执行</source>
        <translation>中断执行</translation>
    </message>
</context>
<context>
    <name>tolvane::app::TOpenDialog</name>
    <message>
        <source>AVI视频文件 (*.avi)</source>
        <translation>AVI视频文件 (*.avi)</translation>
    </message>
</context>
<context>
    <name>tolvane::app::TSaveDialog</name>
    <message>
        <source>AVI视频文件 (*.avi)</source>
        <translation>AVI视频文件 (*.avi)</translation>
    </message>
</context>
</TS>
