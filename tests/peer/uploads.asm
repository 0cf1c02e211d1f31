; A DOS program that appends numbered upload entries to C:\DIR1 the way a
; board's writer does: four lines per entry (the entry line and three
; continuation lines), each line its own DOS write, CR LF.
;   UPLOADS W count   open, seek to the end, write, commit, close per entry
;   UPLOADS K count   one open and seek, every entry through that handle,
;                     committed after each entry, closed at the end
; Entries are numbered from 1; the date column is DOS's date (the host's).
; Exit code 0 when every entry was written, 1 on a bad command line, 2 when
; a DOS call failed.
        org 100h
        cpu 8086

start:
        mov si, 81h
        call skip_blanks
        lodsb
        and al, 0DFh
        mov [mode], al
        call skip_blanks
        call read_number
        mov [count], ax
        or ax, ax
        jz bad_usage
        mov al, [mode]
        cmp al, 'W'
        je .dated
        cmp al, 'K'
        jne bad_usage
.dated:
        call put_date
        cmp byte [mode], 'K'
        je keep_open

; One open per entry.
        mov word [number], 1
.next:
        call open_at_end
        call write_entry
        call commit_and_close
        inc word [number]
        mov ax, [number]
        cmp ax, [count]
        jbe .next
        jmp done

; One handle for every entry.
keep_open:
        call open_at_end
        mov word [number], 1
.next:
        call write_entry
        mov ah, 68h
        mov bx, [handle]
        int 21h
        jc dos_failed
        inc word [number]
        mov ax, [number]
        cmp ax, [count]
        jbe .next
        call commit_and_close
done:
        mov ax, 4C00h
        int 21h
bad_usage:
        mov dx, usage
        mov ah, 09h
        int 21h
        mov ax, 4C01h
        int 21h
dos_failed:
        mov ax, 4C02h
        int 21h

skip_blanks:
        cmp byte [si], ' '
        jne .out
        inc si
        jmp skip_blanks
.out:   ret

; Decimal digits at SI into AX (stops at the first other character).
read_number:
        xor ax, ax
        mov bx, 10
.digit: mov cl, [si]
        sub cl, '0'
        cmp cl, 9
        ja .out
        xor ch, ch
        mul bx
        add ax, cx
        inc si
        jmp .digit
.out:   ret

; DOS's date as MM-DD-YY into the entry line's date column.
put_date:
        mov ah, 2Ah
        int 21h
        mov al, dh
        mov di, date_column
        call two_digits
        mov al, dl
        mov di, date_column + 3
        call two_digits
        mov ax, cx
        mov bl, 100
        div bl
        mov al, ah
        mov di, date_column + 6
        call two_digits
        ret

; AL (0-99) as two digits at DI.
two_digits:
        xor ah, ah
        mov bl, 10
        div bl
        add ax, '00'
        mov [di], ax
        ret

; C:\DIR1 opened for reading and writing (created when missing), at its end.
open_at_end:
        mov ax, 3D02h
        mov dx, listing
        int 21h
        jnc .opened
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc dos_failed
.opened:
        mov [handle], ax
        mov bx, ax
        mov ax, 4202h
        xor cx, cx
        xor dx, dx
        int 21h
        jc dos_failed
        ret

commit_and_close:
        mov bx, [handle]
        mov ah, 68h
        int 21h
        jc dos_failed
        mov ah, 3Eh
        int 21h
        jc dos_failed
        ret

; The entry's number into its four lines, then each line written.
write_entry:
        mov ax, [number]
        mov di, line1_number
        call seven_digits
        mov di, line2_number
        call seven_digits
        mov di, line3_number
        call seven_digits
        mov di, line4_number
        call seven_digits
        mov di, name_number
        call seven_digits
        mov dx, line1
        mov cx, line2 - line1
        call write_line
        mov dx, line2
        mov cx, line3 - line2
        call write_line
        mov dx, line3
        mov cx, line4 - line3
        call write_line
        mov dx, line4
        mov cx, entry_end - line4
        call write_line
        ret

write_line:
        push cx
        mov bx, [handle]
        mov ah, 40h
        int 21h
        pop cx
        jc dos_failed
        cmp ax, cx
        jne dos_failed
        ret

; AX as seven decimal digits at DI (AX is kept).
seven_digits:
        push ax
        mov bx, 10
        add di, 6
        mov cx, 7
.digit: xor dx, dx
        div bx
        add dl, '0'
        mov [di], dl
        dec di
        loop .digit
        pop ax
        ret

listing db 'C:\DIR1', 0
usage   db 'usage: UPLOADS W|K count', 13, 10, '$'
mode    db 0
count   dw 0
number  dw 0
handle  dw 0

line1:  db 'U'
name_number:
        db '0000000.ZIP      4096 '
date_column:
        db 'MM-DD-YY Upload '
line1_number:
        db '0000000 line 1 of 4: a numbered upload from the', 13, 10
line2:  db '                               | Upload '
line2_number:
        db '0000000 line 2 of 4: board', 39, 's own writer', 13, 10
line3:  db '                               | Upload '
line3_number:
        db '0000000 line 3 of 4: under DOSBox, while', 13, 10
line4:  db '                               | Upload '
line4_number:
        db '0000000 line 4 of 4: the listing is re-dated.', 13, 10
entry_end:
