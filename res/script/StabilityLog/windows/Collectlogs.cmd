@echo off
rem Gathers this machine's stability data into log\Stabilitylog of the host
rem folder: the System and Application event logs, minidumps, systeminfo,
rem the reliability records where the system keeps them, and collection.txt
rem with what each step did. A tool that is missing leaves a note instead.
rem
rem The host folder is found from this script's own place
rem (<host>\res\script\StabilityLog\), since an elevated script may start in
rem another working directory; the argument (".\log") does not matter.
setlocal EnableExtensions DisableDelayedExpansion

for %%I in ("%~dp0..\..\..") do set "HOST=%%~fI"
set "LOGDIR=%HOST%\log"
set "OUT=%LOGDIR%\Stabilitylog"
set "SUMMARY=%OUT%\collection.txt"

rem Run with administrator rights: never write through a junction or link
rem planted in place of the folders.
call :is_link "%LOGDIR%"
if not errorlevel 1 exit /b 1
call :is_link "%OUT%"
if not errorlevel 1 exit /b 1
if not exist "%OUT%\*" mkdir "%OUT%"
if not exist "%OUT%\*" exit /b 1

>"%SUMMARY%" echo Stability log collection
>>"%SUMMARY%" echo when: %DATE% %TIME%
>>"%SUMMARY%" echo computer: %COMPUTERNAME%
>>"%SUMMARY%" echo user: %USERNAME%
>>"%SUMMARY%" echo argument: %~1

call :event_log System System.evtx
call :event_log Application Application.evtx
call :minidumps
call :tool systeminfo.txt systeminfo
call :reliability
exit /b 0

rem is_link PATH: succeeds when PATH is a reparse point (junction or link).
:is_link
if not exist "%~1" exit /b 1
for %%A in ("%~1") do set "ATTRS=%%~aA"
if "%ATTRS:l=%"=="%ATTRS%" exit /b 1
exit /b 0

rem event_log NAME FILE: exports one event log with wevtutil.
:event_log
where wevtutil >nul 2>&1
if errorlevel 1 (
  >>"%SUMMARY%" echo %~2: not collected, wevtutil is not available
  exit /b 0
)
wevtutil epl %~1 "%OUT%\%~2" /ow:true >nul 2>&1
if not exist "%OUT%\%~2" (
  >>"%SUMMARY%" echo %~2: wevtutil epl %~1 failed
) else (
  >>"%SUMMARY%" echo %~2: wevtutil epl %~1
)
exit /b 0

rem minidumps: copies the kernel's crash dumps, when there are any.
:minidumps
if not exist "%SystemRoot%\Minidump\" (
  >>"%SUMMARY%" echo Minidump: none, %SystemRoot%\Minidump does not exist
  exit /b 0
)
mkdir "%OUT%\Minidump" 2>nul
copy /y "%SystemRoot%\Minidump\*.dmp" "%OUT%\Minidump\" >nul 2>&1
if errorlevel 1 (
  >>"%SUMMARY%" echo Minidump: no dump files in %SystemRoot%\Minidump
) else (
  >>"%SUMMARY%" echo Minidump: copied from %SystemRoot%\Minidump
)
exit /b 0

rem tool FILE COMMAND: runs COMMAND into FILE, or notes that it is missing.
:tool
where %2 >nul 2>&1
if errorlevel 1 (
  >"%OUT%\%~1" echo Not collected: %2 is not available on this machine.
  >>"%SUMMARY%" echo %~1: not collected, %2 is not available
  exit /b 0
)
%2 >"%OUT%\%~1" 2>&1
>>"%SUMMARY%" echo %~1: %2 (status %ERRORLEVEL%)
exit /b 0

rem reliability: the reliability monitor's records, through PowerShell.
:reliability
where powershell >nul 2>&1
if errorlevel 1 (
  >>"%SUMMARY%" echo reliability.txt: not collected, powershell is not available
  exit /b 0
)
powershell -NoProfile -NonInteractive -Command "Get-CimInstance Win32_ReliabilityRecords | Select-Object -First 500 TimeGenerated,SourceName,EventIdentifier,Message | Format-List" >"%OUT%\reliability.txt" 2>&1
>>"%SUMMARY%" echo reliability.txt: Win32_ReliabilityRecords (status %ERRORLEVEL%)
exit /b 0
