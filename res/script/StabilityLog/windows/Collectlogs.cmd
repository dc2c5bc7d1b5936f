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
rem host, can redirect it; it follows no link or junction at log\ or
rem log\Stabilitylog, and says so when it finds one:
rem   1. before anything is made, it takes log\ back: owner Administrators;
rem      inheritable rights for Administrators and SYSTEM alone (and, for a
rem      file, its creator); the starting user (the owner of the host's
rem      process, a user account, never a group) may list log\, read it and
rem      add files to it, for log\ alone, but add no folder, so no folder or
rem      junction of the user's can appear there; other accounts' rights are
rem      kept, narrowed to log\ alone (PowerShell), never dropped. When any
rem      of this fails, the script stops here and makes nothing;
rem   2. it makes its work folder under a fresh name there and writes only
rem      into it; only work folders of interrupted runs that Administrators
rem      own and no other account may write are adopted, never a junction;
rem   3. right before the move it checks log\Stabilitylog for a junction or
rem      link (and refuses one); logs of an earlier run there are moved whole,
rem      never moved into: the starting user's or the administrators' into
rem      the work folder as earlier-<n>, another account's aside into a
rem      folder of that account's own, log\account-<SID>-<n>, that nothing
rem      of log\ reaches into;
rem   4. it renames the work folder to log\Stabilitylog and only then hands it
rem      over: the starting user gets Modify on that folder and what is in it.
rem A refusal is one line on the standard error, "Collectlogs.cmd: nothing
rem collected: ...", and the exit code 1.
setlocal EnableExtensions DisableDelayedExpansion

for %%I in ("%~dp0..\..\..") do set "HOST=%%~fI"
set "LOGDIR=%HOST%\log"
set "OUT=%LOGDIR%\Stabilitylog"

set "WHY=%LOGDIR% is a link or junction"
call :is_link "%LOGDIR%"
if not errorlevel 1 goto refuse
if not exist "%LOGDIR%\*" mkdir "%LOGDIR%"
set "WHY=%LOGDIR% cannot be made"
if not exist "%LOGDIR%\*" goto refuse
set "WHY=%LOGDIR% is a link or junction"
call :is_link "%LOGDIR%"
if not errorlevel 1 goto refuse
set "WHY=%OUT% is a link or junction"
call :is_link "%OUT%"
if not errorlevel 1 goto refuse

call :starting_user
rem Nothing is made in log\ unless it has been taken back in full.
call :take_back
if errorlevel 1 goto refuse

rem A folder of a fresh name: mkdir fails when the name is taken.
set /a TRIES=0
:fresh
set /a TRIES+=1
set "WHY=no work folder of a fresh name can be made in %LOGDIR%"
if %TRIES% gtr 50 goto refuse
set "WORK=%LOGDIR%\.collecting-%RANDOM%%RANDOM%"
mkdir "%WORK%" 2>nul
if errorlevel 1 goto fresh
set "SUMMARY=%WORK%\collection.txt"

rem While the run lasts it holds a file of its work folder open, so that no
rem other run can move the folder as an interrupted run's.
call :collect %1 9>"%WORK%\.running"
del "%WORK%\.running" 2>nul

rem Into place, the logs of an earlier run moved whole into this run's, or
rem aside when they are another account's.
set "WHY=%OUT% is a link or junction"
call :is_link "%OUT%"
if not errorlevel 1 goto refuse
if exist "%OUT%\*" (
  call :make_room
  if errorlevel 1 goto refuse
)
set "WHY=%OUT% could not be moved out of the way"
if exist "%OUT%" goto refuse
move "%WORK%" "%OUT%" >nul
set "WHY=%WORK% could not be renamed to %OUT%"
if exist "%WORK%" goto refuse
if not exist "%OUT%\*" goto refuse
call :hand_over
exit /b 0

rem refuse: ends the run with WHY on the standard error, in the words of
rem the POSIX script's refusals. The host cannot see it (the elevated
rem console is hidden): it finds no logs, and whatever the script made
rem stays where it is.
:refuse
setlocal EnableDelayedExpansion
>&2 echo Collectlogs.cmd: nothing collected: !WHY!
endlocal
exit /b 1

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
rem GRANTED says what was done, for collection.txt. Fails, with WHY, when
rem any of it could not be done: log\ may then still be writable by the
rem user or by others, and nothing may be made in it.
rem Inherited rights are made explicit (/inheritance:d), not removed
rem (/inheritance:r), so that the rights other accounts had on log\ through
rem the host folder stay; narrow_others then makes every one of theirs that
rem would reach into log\'s folders a right on log\ alone. Without
rem PowerShell they cannot be narrowed, and would reach into the work
rem folder: then the inherited rights are removed instead.
:take_back
call :find icacls.exe
if not defined FOUND (
  set "WHY=%LOGDIR% cannot be taken back: icacls is not available"
  exit /b 1
)
set "ICACLS=%FOUND%"
"%ICACLS%" "%LOGDIR%" /setowner *S-1-5-32-544 >nul 2>&1
if errorlevel 1 (
  set "WHY=%LOGDIR% cannot be taken back: icacls failed to make Administrators the owner"
  exit /b 1
)
call :find powershell.exe
set "INHERITED=/inheritance:d"
if not defined FOUND set "INHERITED=/inheritance:r"
if defined GRANTEE (
  "%ICACLS%" "%LOGDIR%" %INHERITED% /grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "*S-1-3-0:(OI)(IO)M" "*%GRANTEE%:(RD,WD,RA,REA,X,RC,S)" >nul 2>&1
) else (
  "%ICACLS%" "%LOGDIR%" %INHERITED% /grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "*S-1-3-0:(OI)(IO)M" >nul 2>&1
)
if errorlevel 1 (
  set "WHY=%LOGDIR% cannot be taken back: icacls failed to set its rights"
  exit /b 1
)
if defined GRANTEE (
  set "GRANTED=administrators and SYSTEM; %GRANTEE% may add files to log\ and gets log\Stabilitylog"
) else (
  set "GRANTED=administrators and SYSTEM; the user who started the host is unknown or no user account"
)
if "%INHERITED%"=="/inheritance:r" (
  set "GRANTED=%GRANTED%; rights inherited from the host folder removed, PowerShell is not available"
  exit /b 0
)
call :narrow_others
if errorlevel 1 (
  set "WHY=%LOGDIR% cannot be taken back: PowerShell failed to narrow other accounts' rights"
  exit /b 1
)
exit /b 0

rem narrow_others: other accounts' rights on log\ that reach into it (those
rem inherited from the host folder, and those an earlier version of this
rem script gave) become rights on log\ alone, to list it and add files, and
rem no more than each gave before; one that gave log\ itself nothing (inherit
rem only) goes, and a denial stays whole on log\. Fails when PowerShell does.
:narrow_others
call :find powershell.exe
if not defined FOUND exit /b 1
set "AMBREL_FOLDER=%LOGDIR%"
set "NARROW=$ErrorActionPreference = 'Stop'; $a = Get-Acl -LiteralPath $env:AMBREL_FOLDER; $own = @('S-1-5-32-544','S-1-5-18','S-1-3-0'); $keep = [int][Security.AccessControl.FileSystemRights]'ReadAndExecute, CreateFiles, Synchronize'; foreach ($r in @($a.GetAccessRules($true, $false, [Security.Principal.SecurityIdentifier]))) { if ($r.InheritanceFlags -ne 'None' -and $own -notcontains $r.IdentityReference.Value) { [void]$a.RemoveAccessRuleSpecific($r); $rights = [int]$r.FileSystemRights; if ($r.AccessControlType -eq 'Allow') { $rights = $rights -band $keep }; if (($r.PropagationFlags -band [Security.AccessControl.PropagationFlags]::InheritOnly) -eq 0 -and $rights -ne 0) { $a.AddAccessRule((New-Object Security.AccessControl.FileSystemAccessRule($r.IdentityReference, [Security.AccessControl.FileSystemRights]$rights, 'None', 'None', $r.AccessControlType))) } } }; Set-Acl -LiteralPath $env:AMBREL_FOLDER -AclObject $a"
"%FOUND%" -NoProfile -NonInteractive -Command "%NARROW%" >nul 2>&1
if errorlevel 1 exit /b 1
exit /b 0

rem hand_over: the starting user gets Modify on log\Stabilitylog, once it is
rem in place (step 4).
:hand_over
if not defined GRANTEE exit /b 0
if not defined ICACLS exit /b 0
"%ICACLS%" "%OUT%" /grant "*%GRANTEE%:(OI)(CI)M" >nul 2>&1
exit /b 0

rem folder_rights PATH: sets FOLDER_OWNER to the SID of PATH's owner and
rem FOLDER_WRITERS to the SIDs, space-separated, of every account but
rem Administrators, SYSTEM and the creator owner that PATH's access list
rem allows to write, add to, delete, or change the rights or owner of
rem PATH or what it holds, including what it gives only to what it holds
rem (GetAccessRules, explicit and inherited, generic rights too), as
rem PowerShell tells. Not from icacls: it shows accounts by their names,
rem in the system's language, and a SID only where it has no name. Both
rem are empty when that cannot be told. What no access list shows stays
rem unknown, and PATH is never entered to look: a handle opened while PATH
rem could be written keeps its access, and the folders inside PATH may
rem have rights of their own.
:folder_rights
set "FOLDER_OWNER="
set "FOLDER_WRITERS="
call :find powershell.exe
if not defined FOUND exit /b 0
set "AMBREL_FOLDER=%~1"
set "RIGHTS_QUERY=$a = Get-Acl -LiteralPath $env:AMBREL_FOLDER; $own = @('S-1-5-32-544','S-1-5-18','S-1-3-0'); $w = @($a.GetAccessRules($true, $true, [Security.Principal.SecurityIdentifier]) | Where-Object { $_.AccessControlType -eq 'Allow' -and ([int64][int]$_.FileSystemRights -band 0x500D0156) -ne 0 -and $own -notcontains $_.IdentityReference.Value } | ForEach-Object { $_.IdentityReference.Value } | Select-Object -Unique); (@($a.GetOwner([Security.Principal.SecurityIdentifier]).Value) + $w) -join ' '"
for /f "usebackq tokens=1,*" %%S in (`call "%FOUND%" -NoProfile -NonInteractive -Command "%RIGHTS_QUERY%"`) do (
  set "FOLDER_OWNER=%%S"
  set "FOLDER_WRITERS=%%T"
)
exit /b 0

rem adopt: moves the work folders of earlier, interrupted runs into this
rem run's as interrupted-<n>: folders that Administrators own and that no
rem other account may write (folder_rights), never a junction or link. Any
rem other stays where it is, whole, never entered. One that a run under way
rem holds (its .running file is open) cannot be moved, and stays.
:adopt
rem Hidden ones too (Wine hides names that begin with a dot): dir /a:d.
for /f "delims=" %%D in ('dir /b /a:d "%LOGDIR%\.collecting-*" 2^>nul') do call :adopt_one "%LOGDIR%\%%D" "%%D"
exit /b 0

:adopt_one
if /i "%~1"=="%WORK%" exit /b 0
call :is_link "%~1"
if not errorlevel 1 exit /b 0
call :folder_rights "%~1"
if not "%FOLDER_OWNER%"=="S-1-5-32-544" (
  >>"%SUMMARY%" echo %~2: left, not known to be the administrators'
  exit /b 0
)
if defined FOLDER_WRITERS (
  >>"%SUMMARY%" echo %~2: left, other accounts may write it: %FOLDER_WRITERS%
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

rem make_room: log\Stabilitylog of an earlier run, out of the way of this
rem run's, whole and never entered. The starting user's, or the
rem administrators' alone, goes into the work folder as earlier-<n> (and
rem is handed over with it). Another account's (its owner, or an account
rem its rights let write it), or one whose rights cannot be told, goes
rem aside into log\account-<SID>-<n> (account-unknown-<n>), a folder that
rem Administrators make and own, that inherits nothing from log\, and
rem that gives that account only to list it, so that the hand-over's
rem inheritable grant never reaches into it and nobody can plant anything
rem in it; the folder keeps its own rights, which a move leaves as they
rem were. Fails, with WHY, when it cannot be done.
:make_room
call :folder_rights "%OUT%"
set "ACCOUNT="
if not defined FOLDER_OWNER set "ACCOUNT=unknown"
if defined FOLDER_OWNER if not "%FOLDER_OWNER%"=="S-1-5-32-544" if not "%FOLDER_OWNER%"=="%GRANTEE%" set "ACCOUNT=%FOLDER_OWNER%"
if not defined ACCOUNT for %%W in (%FOLDER_WRITERS%) do if not defined ACCOUNT if not "%%W"=="%GRANTEE%" set "ACCOUNT=%%W"
if not defined ACCOUNT (
  if exist "%OUT%\*" move "%OUT%" "%WORK%\earlier-%RANDOM%%RANDOM%" >nul
  exit /b 0
)
rem A SID as a name: S, digits and dashes only.
for /f "delims=S0123456789-" %%X in ("%ACCOUNT%") do if not "%ACCOUNT%"=="unknown" set "ACCOUNT=unknown"
set "ASIDE=%LOGDIR%\account-%ACCOUNT%-%RANDOM%%RANDOM%"
set "WHY=%ASIDE% cannot be made for %OUT% of %ACCOUNT%"
mkdir "%ASIDE%" 2>nul
if errorlevel 1 exit /b 1
if not defined ICACLS exit /b 1
if "%ACCOUNT%"=="unknown" (
  "%ICACLS%" "%ASIDE%" /inheritance:r /grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" >nul 2>&1
) else (
  "%ICACLS%" "%ASIDE%" /inheritance:r /grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "*%ACCOUNT%:(RX)" >nul 2>&1
)
if errorlevel 1 exit /b 1
set "WHY=%OUT% is a link or junction"
call :is_link "%OUT%"
if not errorlevel 1 exit /b 1
move "%OUT%" "%ASIDE%\Stabilitylog" >nul
set "WHY=%OUT% of %ACCOUNT% could not be moved aside to %ASIDE%"
if exist "%OUT%" exit /b 1
>&2 echo Collectlogs.cmd: %OUT% of %ACCOUNT% moved aside to %ASIDE%
>>"%SUMMARY%" echo Stabilitylog of %ACCOUNT%: moved aside to %ASIDE%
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
