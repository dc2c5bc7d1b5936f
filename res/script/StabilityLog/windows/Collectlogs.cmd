@echo off
rem Gathers this machine's stability data into log\Stabilitylog of the host
rem folder: the System and Application event logs, minidumps, systeminfo,
rem the reliability records where the system keeps them, and collection.txt
rem with what each step did. A tool that is missing, or that leaves
rem nothing, leaves a note instead.
rem
rem The host folder is found from this script's own place
rem (<host>\res\script\StabilityLog\), since an elevated script may start in
rem another working directory; the argument (".\log") is only recorded.
rem
rem Who writes where. The script runs with administrator rights and writes
rem only where no other account, and no program of the user who started the
rem host, can redirect it:
rem   1. before anything is made, it takes log\ back: owner Administrators;
rem      inheritable rights for Administrators and SYSTEM alone (and, for a
rem      file, its creator); the starting user (the owner of the host's
rem      process, a user account, never a group) may list log\, read it and
rem      add files to it, for log\ alone, but add no folder, so no folder or
rem      junction of the user's can appear there; other accounts' rights are
rem      kept, made the same (PowerShell), never dropped;
rem   2. it makes its work folder under a fresh name there and writes only
rem      into it; only work folders of interrupted runs that Administrators
rem      own are adopted, never a junction;
rem   3. right before the move it checks log\Stabilitylog for a junction or
rem      link (and refuses one); logs of an earlier run there are moved whole
rem      into the work folder as earlier-<n>, never moved into;
rem   4. it renames the work folder to log\Stabilitylog and only then hands it
rem      over: the starting user gets Modify on that folder and what is in it.
setlocal EnableExtensions DisableDelayedExpansion

for %%I in ("%~dp0..\..\..") do set "HOST=%%~fI"
set "LOGDIR=%HOST%\log"
set "OUT=%LOGDIR%\Stabilitylog"

call :is_link "%LOGDIR%"
if not errorlevel 1 exit /b 1
if not exist "%LOGDIR%\*" mkdir "%LOGDIR%"
if not exist "%LOGDIR%\*" exit /b 1
call :is_link "%LOGDIR%"
if not errorlevel 1 exit /b 1
call :is_link "%OUT%"
if not errorlevel 1 exit /b 1

call :starting_user
call :take_back

rem A folder of a fresh name: mkdir fails when the name is taken.
set /a TRIES=0
:fresh
set /a TRIES+=1
if %TRIES% gtr 50 exit /b 1
set "WORK=%LOGDIR%\.collecting-%RANDOM%%RANDOM%"
mkdir "%WORK%" 2>nul
if errorlevel 1 goto fresh
set "SUMMARY=%WORK%\collection.txt"

rem While the run lasts it holds a file of its work folder open, so that no
rem other run can move the folder as an interrupted run's.
call :collect %1 9>"%WORK%\.running"
del "%WORK%\.running" 2>nul

rem Into place, the logs of an earlier run moved whole into this run's.
call :is_link "%OUT%"
if not errorlevel 1 exit /b 1
rem Each move is judged by where the folders are after it: Wine's move
rem leaves the error level as it was when it succeeds.
if exist "%OUT%\*" move "%OUT%" "%WORK%\earlier-%RANDOM%%RANDOM%" >nul
if exist "%OUT%" exit /b 1
move "%WORK%" "%OUT%" >nul
if exist "%WORK%" exit /b 1
if not exist "%OUT%\*" exit /b 1
call :hand_over
exit /b 0

rem collect ARGUMENT: the collection itself, into the work folder.
:collect
>"%SUMMARY%" echo Stability log collection
>>"%SUMMARY%" echo when: %DATE% %TIME%
>>"%SUMMARY%" echo computer: %COMPUTERNAME%
>>"%SUMMARY%" echo user: %USERNAME%
>>"%SUMMARY%" echo argument: %~1
>>"%SUMMARY%" echo rights in log: %GRANTED%

call :adopt
call :event_log System System.evtx
call :event_log Application Application.evtx
call :minidumps
call :tool systeminfo.txt systeminfo.exe
call :reliability
>>"%SUMMARY%" echo finished: %DATE% %TIME%
exit /b 0

rem starting_user: sets GRANTEE to the SID of the owner of the process that
rem started this script (the nearest one above it that is no cmd.exe or
rem PowerShell), when that is a user account (S-1-5-21-..., or S-1-12-1-...
rem of an Azure AD account); empty otherwise. %USERNAME% would not do: under
rem UAC with another administrator's credentials it names that administrator.
:starting_user
set "GRANTEE="
call :find powershell.exe
if not defined FOUND exit /b 0
set "OWNER_QUERY=$p = Get-CimInstance Win32_Process -Filter ('ProcessId=' + $PID); while ($p -and @('cmd.exe','powershell.exe','conhost.exe') -contains $p.Name) { $p = Get-CimInstance Win32_Process -Filter ('ProcessId=' + $p.ParentProcessId) }; if ($p) { (Invoke-CimMethod -InputObject $p -MethodName GetOwnerSid).Sid }"
for /f "usebackq delims=" %%S in (`call "%FOUND%" -NoProfile -NonInteractive -Command "%OWNER_QUERY%"`) do set "GRANTEE=%%S"
if not defined GRANTEE exit /b 0
set "SID_REST="
if "%GRANTEE:~0,9%"=="S-1-5-21-" set "SID_REST=%GRANTEE:~9%"
if "%GRANTEE:~0,9%"=="S-1-12-1-" set "SID_REST=%GRANTEE:~9%"
if not defined SID_REST (
  set "GRANTEE="
  exit /b 0
)
rem Digits and dashes only.
for /f "delims=0123456789-" %%X in ("%SID_REST%") do set "GRANTEE="
exit /b 0

rem take_back: the rights in log\, as the head of this file says (step 1);
rem GRANTED says what was done, for collection.txt.
:take_back
call :find icacls.exe
if not defined FOUND (
  set "GRANTED=not set, icacls is not available"
  exit /b 0
)
set "ICACLS=%FOUND%"
"%ICACLS%" "%LOGDIR%" /setowner *S-1-5-32-544 >nul 2>&1
if errorlevel 1 (
  set "GRANTED=icacls failed to make Administrators the owner"
  exit /b 0
)
if defined GRANTEE (
  "%ICACLS%" "%LOGDIR%" /inheritance:r /grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "*S-1-3-0:(OI)(IO)M" "*%GRANTEE%:(RD,WD,RA,REA,X,RC,S)" >nul 2>&1
) else (
  "%ICACLS%" "%LOGDIR%" /inheritance:r /grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "*S-1-3-0:(OI)(IO)M" >nul 2>&1
)
if errorlevel 1 (
  set "GRANTED=icacls failed"
) else if defined GRANTEE (
  set "GRANTED=administrators and SYSTEM; %GRANTEE% may add files to log\ and gets log\Stabilitylog"
) else (
  set "GRANTED=administrators and SYSTEM; the user who started the host is unknown or no user account"
)
call :narrow_others
exit /b 0

rem narrow_others: other accounts' rights on log\ that reach into it (left
rem by an earlier version of this script) become rights on log\ alone, to
rem list it and add files; without PowerShell they stay as they are.
:narrow_others
call :find powershell.exe
if not defined FOUND exit /b 0
set "AMBREL_FOLDER=%LOGDIR%"
set "NARROW=$a = Get-Acl -LiteralPath $env:AMBREL_FOLDER; $own = @('S-1-5-32-544','S-1-5-18','S-1-3-0'); foreach ($r in @($a.Access)) { $sid = $r.IdentityReference.Translate([Security.Principal.SecurityIdentifier]).Value; if (-not $r.IsInherited -and $r.InheritanceFlags -ne 'None' -and $own -notcontains $sid) { [void]$a.RemoveAccessRuleSpecific($r); $a.AddAccessRule((New-Object Security.AccessControl.FileSystemAccessRule($r.IdentityReference, 'ReadAndExecute, CreateFiles', 'None', 'None', $r.AccessControlType))) } }; Set-Acl -LiteralPath $env:AMBREL_FOLDER -AclObject $a"
"%FOUND%" -NoProfile -NonInteractive -Command "%NARROW%" >nul 2>&1
exit /b 0

rem hand_over: the starting user gets Modify on log\Stabilitylog, once it is
rem in place (step 4).
:hand_over
if not defined GRANTEE exit /b 0
if not defined ICACLS exit /b 0
"%ICACLS%" "%OUT%" /grant "*%GRANTEE%:(OI)(CI)M" >nul 2>&1
exit /b 0

rem owned_by_administrators PATH: succeeds when Administrators own PATH, as
rem PowerShell tells; fails when it cannot tell.
:owned_by_administrators
call :find powershell.exe
if not defined FOUND exit /b 1
set "AMBREL_FOLDER=%~1"
set "FOLDER_OWNER="
for /f "usebackq delims=" %%S in (`call "%FOUND%" -NoProfile -NonInteractive -Command "(Get-Acl -LiteralPath $env:AMBREL_FOLDER).GetOwner([Security.Principal.SecurityIdentifier]).Value"`) do set "FOLDER_OWNER=%%S"
if "%FOLDER_OWNER%"=="S-1-5-32-544" exit /b 0
exit /b 1

rem adopt: moves the work folders of earlier, interrupted runs into this
rem run's as interrupted-<n>: folders that Administrators own only, never a
rem junction or link. One that a run under way holds (its .running file is
rem open) cannot be moved, and stays.
:adopt
rem Hidden ones too (Wine hides names that begin with a dot): dir /a:d.
for /f "delims=" %%D in ('dir /b /a:d "%LOGDIR%\.collecting-*" 2^>nul') do call :adopt_one "%LOGDIR%\%%D" "%%D"
exit /b 0

:adopt_one
if /i "%~1"=="%WORK%" exit /b 0
call :is_link "%~1"
if not errorlevel 1 exit /b 0
call :owned_by_administrators "%~1"
if errorlevel 1 (
  >>"%SUMMARY%" echo %~2: left, not known to be the administrators'
  exit /b 0
)
set "EARLIER=%~2"
set "EARLIER=interrupted-%EARLIER:.collecting-=%"
move "%~1" "%WORK%\%EARLIER%" >nul 2>&1
if errorlevel 1 (
  >>"%SUMMARY%" echo %~2: left, a run under way may hold it
) else (
  del "%WORK%\%EARLIER%\.running" 2>nul
  >>"%SUMMARY%" echo %~2: an interrupted run's, collected as %EARLIER%
)
exit /b 0

rem is_link PATH: succeeds when PATH is a reparse point (junction or link).
:is_link
if not exist "%~1" exit /b 1
set "ATTRS="
for %%A in ("%~1") do set "ATTRS=%%~aA"
if not defined ATTRS exit /b 1
if "%ATTRS:l=%"=="%ATTRS%" exit /b 1
exit /b 0

rem size FILE: sets SIZE to FILE's size in bytes, 0 when it is missing. The
rem size is taken apart from its test: Wine's cmd runs a block under
rem "for ... do if" whatever the test gives.
:size
set "SIZE="
for %%F in ("%~1") do set "SIZE=%%~zF"
if not defined SIZE set "SIZE=0"
exit /b 0

rem find TOOL: sets FOUND to the tool's path on PATH, empty when missing.
:find
set "FOUND="
for %%T in (%1) do set "FOUND=%%~$PATH:T"
exit /b 0

rem event_log NAME FILE: exports one event log with wevtutil.
:event_log
call :find wevtutil.exe
if not defined FOUND (
  >>"%SUMMARY%" echo %~2: not collected, wevtutil is not available
  exit /b 0
)
"%FOUND%" epl %~1 "%WORK%\%~2" /ow:true >nul 2>&1
if exist "%WORK%\%~2" (
  >>"%SUMMARY%" echo %~2: wevtutil epl %~1
) else (
  >>"%SUMMARY%" echo %~2: not collected, wevtutil epl %~1 wrote nothing
)
exit /b 0

rem minidumps: copies the kernel's crash dumps, when there are any.
:minidumps
if not exist "%SystemRoot%\Minidump\*.dmp" (
  >>"%SUMMARY%" echo Minidump: none in %SystemRoot%\Minidump
  exit /b 0
)
mkdir "%WORK%\Minidump"
copy /y "%SystemRoot%\Minidump\*.dmp" "%WORK%\Minidump\" >nul 2>&1
if errorlevel 1 (
  >>"%SUMMARY%" echo Minidump: copying from %SystemRoot%\Minidump failed
) else (
  >>"%SUMMARY%" echo Minidump: copied from %SystemRoot%\Minidump
)
exit /b 0

rem tool FILE TOOL: runs TOOL into FILE, or leaves a note when it is missing
rem or writes nothing.
:tool
call :find %2
if not defined FOUND (
  >"%WORK%\%~1" echo Not collected: %~n2 is not available on this machine.
  >>"%SUMMARY%" echo %~1: not collected, %~n2 is not available
  exit /b 0
)
"%FOUND%" >"%WORK%\%~1" 2>&1
set "STATUS=%ERRORLEVEL%"
call :size "%WORK%\%~1"
if "%SIZE%"=="0" (
  >"%WORK%\%~1" echo Not collected: %~n2 wrote nothing ^(status %STATUS%^).
  >>"%SUMMARY%" echo %~1: not collected, %~n2 wrote nothing ^(status %STATUS%^)
  exit /b 0
)
>>"%SUMMARY%" echo %~1: %~n2 (status %STATUS%)
exit /b 0

rem reliability: the reliability monitor's latest 500 records, newest first,
rem through PowerShell.
:reliability
call :find powershell.exe
if not defined FOUND (
  >>"%SUMMARY%" echo reliability.txt: not collected, powershell is not available
  exit /b 0
)
"%FOUND%" -NoProfile -NonInteractive -Command "Get-CimInstance Win32_ReliabilityRecords | Sort-Object TimeGenerated -Descending | Select-Object -First 500 TimeGenerated,SourceName,EventIdentifier,Message | Format-List" >"%WORK%\reliability.txt" 2>&1
set "STATUS=%ERRORLEVEL%"
call :size "%WORK%\reliability.txt"
if "%SIZE%"=="0" (
  del "%WORK%\reliability.txt"
  >>"%SUMMARY%" echo reliability.txt: not collected, powershell wrote nothing ^(status %STATUS%^)
  exit /b 0
)
>>"%SUMMARY%" echo reliability.txt: Win32_ReliabilityRecords (status %STATUS%)
exit /b 0
