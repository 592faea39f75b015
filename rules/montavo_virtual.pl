% The virtual cameras: fixed cut-outs, cut-outs that follow a person, and the
% rectified board.

:- module(montavo_virtual,
	[ init_virtual_cameras/0,
	  update_virtual_cameras/1,
	  moving_configuration/1,
	  sweep_moving_camera/4,
	  set_virtual_camera_time/1,
	  recent_head/7,
	  held_view/12,
	  held_span/6
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Virtual cameras
% ---------------------------------------------------------------------------


%!	init_virtual_cameras
%
%	The fixed, moving and board cut-outs the configuration asks for.

init_virtual_cameras :-
	( rule_configuration(s_fixed_virtual_cameras, _, _, _, _, _) ->
		progress('generating fixed virtual cameras', init_fixed_virtual_cameras)
	; true ),
	( test_mode([realtime]) -> true
	; ( moving_configuration(_) ->
			progress('generating filtered head move', generate_filtered_head_move),
			progress('generating moving virtual cameras', generate_moving_virtual_cameras)
		; true ),
		( rule_configuration(s_silverscreen_virtual_cameras, _) ->
			progress('generating silverscreen virtual cameras', init_silverscreen_virtual_cameras)
		; true ) ).
init_fixed_virtual_cameras :-
	forall(rule_configuration(s_fixed_virtual_cameras, Parent, VirtualId, Zoom, CX, CY),
		( retractall(virtual_camera(Parent, VirtualId, _, _, _)),
		assertz(virtual_camera(Parent, VirtualId, Zoom, CX, CY)) )).

%!	update_virtual_cameras(?T)
%
%	Real-time mode: the cut-outs that follow persons, for every step of the recording
%	up to the one of T that no earlier call placed them for, and the boards.

update_virtual_cameras(T) :-
	( moving_configuration(_) ->
		forall(new_frame(moving_update, T, T1), init_moving_virtual_cameras(T1))
	; true ),
	( rule_configuration(s_silverscreen_virtual_cameras, _) -> init_silverscreen_virtual_cameras ; true ).

% Boards: the last board of each camera is its camera 400 with the board's corners.
init_silverscreen_virtual_cameras :-
	rule_configuration(s_silverscreen_virtual_cameras, AspectRatio),
	forall(silverscreen(_, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4),
		( Id is Camera * 10000 + 400,
		retractall(virtual_camera(Camera, 400, _, _, _)),
		assertz(virtual_camera(Camera, 400, 1, 0, 0)),
		retractall(perspective_virtual_camera(Id, _, _, _, _, _, _, _, _, _)),
		assertz(perspective_virtual_camera(Id, X1, Y1, X2, Y2, X3, Y3, X4, Y4, AspectRatio)) )).

%!	moving_configuration(?Arg1)
%
%	The values of s_moving_virtual_cameras as one term.

moving_configuration(mv(Zoom, VerticalOffset, SizeX, SizeY, PastWindow, FutureWindow, Period,
		Threshold, XWeight)) :-
	rule_configuration(s_moving_virtual_cameras, Zoom, _, VerticalOffset, SizeX, SizeY,
		PastWindow, FutureWindow, Period, Threshold, XWeight).
moving_person(P, Z) :-
	person(P),
	person_moving_id(P, Z).

% The position a moving camera uses: the first head of the person in the camera
% at T, as its centre x and top edge.
head_top(T, Camera, P, X, Y) :-
	head(T, Camera, _, X, _, _, Y, _, _, P),
	!.
% Mean of the head tops ahead (Direction 1) or behind (-1) over Window.
head_top_mean(T, Camera, P, Direction, Window, X, Y) :-
	findall(X0-Y0, ( sample_time(T, Direction, Window, T1), head_top(T1, Camera, P, X0, Y0) ), Points),
	Points \== [],
	pairs_mean(Points, X, Y).
% The mean of the forward and the backward mean (of the one that exists).
combined_mean(none, none, _, _) :-
	!,
	fail.
combined_mean(Forward, none, X, Y) :-
	!,
	Forward = X-Y.
combined_mean(none, Backward, X, Y) :-
	!,
	Backward = X-Y.
combined_mean(XF-YF, XB-YB, X, Y) :-
	X is (XF + XB) / 2,
	Y is (YF + YB) / 2.

% Offline modes: the forward and backward means of every camera and person, for
% every step, are computed in one pass over the steps (sliding sums) and handed
% to the moving-camera sweep without being stored one fact per step.
generate_filtered_head_move.
generate_moving_virtual_cameras :-
	moving_configuration(Config),
	retractall(moving_virtual_camera(_, _, _, _, _, _, _, _)),
	retractall(moving_virtual_camera_last(_, _, _, _, _, _, _)),
	forall(( is_physical_camera(Camera), moving_person(P, Z), once(head(_, Camera, P)) ),
		sweep_moving_camera(Config, Camera, P, Z)).

%!	sweep_moving_camera(+Config, +Camera, +P, +Z)
%
%	The moving cut-out Z of P in Camera over every step.

sweep_moving_camera(Config, Camera, P, Z) :-
	begin(B),
	Config = mv(_, _, _, _, PastWindow, FutureWindow, Period, _, _),
	end(E),
	step(S),
	N is (E - B) // S,
	findall(Sample, ( between(0, N, K), T is B + K * S,
			( head_top(T, Camera, P, X, Y) -> Sample = s(1, X, Y) ; Sample = s(0, 0, 0) ) ),
		Samples),
	prefix_sums(Samples, 0, 0, 0, Sums),
	SumsTerm =.. [sums|Sums],
	NF is max(0, ceiling(FutureWindow / S)),
	NB is max(0, ceiling(PastWindow / S)),
	Ahead is round(Period / S),
	findall(Mean, ( between(0, N, K2), means_at(SumsTerm, N, K2, NF, NB, Mean) ), Means),
	drop_means(Ahead, Means, Targets),
	sweep_steps(Means, Targets, B, S, Config, Camera, Z).
% The means one period ahead: the same list, Ahead places on.
drop_means(0, Means, Means) :-
	!.
drop_means(_, [], []) :-
	!.
drop_means(K, [_|Means], Targets) :-
	succ(K1, K),
	drop_means(K1, Means, Targets).
% One frame a step, so no choice point may stay behind (a long recording has many).
sweep_steps([], _, _, _, _, _, _).
sweep_steps([Current|Means], Targets, T, S, Config, Camera, Z) :-
	( Targets = [Target|Targets1] -> true ; Target = none, Targets1 = [] ),
	once(move_moving_camera(Config, T, Camera, Z, Current, Target)),
	T1 is T + S,
	sweep_steps(Means, Targets1, T1, S, Config, Camera, Z).
% Sums of count, x and y over the samples before index K (K = 0..N+1).
prefix_sums([], C, X, Y, [s(C, X, Y)]).
prefix_sums([s(C0, X0, Y0)|Ss], C, X, Y, [s(C, X, Y)|Rest]) :-
	C1 is C + C0,
	X1 is X + X0,
	Y1 is Y + Y0,
	prefix_sums(Ss, C1, X1, Y1, Rest).
window_mean(Sums, N, From, To, Mean) :-
	F is max(From, 0),
	L is min(To, N),
	( F > L -> Mean = none
	; I0 is F + 1,
		I1 is L + 2,
		arg(I0, Sums, s(C0, X0, Y0)),
		arg(I1, Sums, s(C1, X1, Y1)),
		C is C1 - C0,
		( C =:= 0 -> Mean = none ; MX is (X1 - X0) / C, MY is (Y1 - Y0) / C, Mean = MX-MY ) ).
means_at(Sums, N, K, NF, NB, Mean) :-
	( NF > 0 -> KF is K + NF - 1, window_mean(Sums, N, K, KF, Forward) ; Forward = none ),
	( NB > 0 -> KB is K - NB + 1, window_mean(Sums, N, KB, K, Backward) ; Backward = none ),
	( combined_mean(Forward, Backward, X, Y) -> Mean = X-Y ; Mean = none ).

% Real-time mode: the means come from the heads known now.
init_moving_virtual_cameras(T) :-
	moving_configuration(Config),
	Config = mv(_, _, _, _, PastWindow, FutureWindow, Period, _, _),
	forall(( moving_person(P, Z), is_physical_camera(Camera) ),
		( realtime_mean(T, Camera, P, PastWindow, FutureWindow, Current),
		T1 is T + Period,
		realtime_mean(T1, Camera, P, PastWindow, FutureWindow, Target),
		move_moving_camera(Config, T, Camera, Z, Current, Target) )).
realtime_mean(T, Camera, P, PastWindow, FutureWindow, Mean) :-
	( head_top_mean(T, Camera, P, 1, FutureWindow, XF, YF) -> Forward = XF-YF ; Forward = none ),
	( head_top_mean(T, Camera, P, -1, PastWindow, XB, YB) -> Backward = XB-YB ; Backward = none ),
	( combined_mean(Forward, Backward, X, Y) -> Mean = X-Y ; Mean = none ).

% One update of the moving camera Z of Camera at T, from the current mean and the
% mean one period ahead.
move_moving_camera(_, _, _, _, none, _) :-
	!.
move_moving_camera(mv(Zoom, VerticalOffset, SizeX, SizeY, _, _, Period, Threshold, XWeight),
		T, Camera, Z, S-M, Target) :-
	camera(Camera, X0, Y0, W, H),
	step(Step),
	HW is W / Zoom / 2,
	HH is H / Zoom / 2,
	Off is HH * VerticalOffset,
	( moving_virtual_camera_last(Camera, Z, _, Z0, XL, YL, _) ->
		( Target = SX-MY,
			Q is YL - Off,
			Steps is Period / Step,
			PX is XL + (SX - XL) / Steps,
			PY is Q + (MY - Q) / Steps,
			DX is XWeight * (SX - S) / W,
			DY is (MY - M) / H,
			Limit is sqrt(XWeight * XWeight + 1) * Threshold * Period,
			DX * DX + DY * DY > Limit * Limit ->
			clamp_centre(PX, PY, Off, X0, Y0, W, H, HW, HH, X, Y),
			( X =:= XL, Y =:= YL, Zoom =:= Z0 -> true
			; record_moving_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY) )
		; true )
	; clamp_centre(S, M, Off, X0, Y0, W, H, HW, HH, X, Y),
		record_moving_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY) ).
clamp_centre(PX, PY, Off, X0, Y0, W, H, HW, HH, X, Y) :-
	X is round(min(max(X0 + HW, PX), X0 + W - HW)),
	Y is round(min(max(Y0 + HH, PY + Off), Y0 + H - HH)).
record_moving_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY) :-
	retractall(moving_virtual_camera(T, Camera, Z, _, _, _, _, _)),
	asserta(moving_virtual_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY)),
	retractall(moving_virtual_camera_last(Camera, Z, _, _, _, _, _)),
	assertz(moving_virtual_camera_last(Camera, Z, T, Zoom, X, Y, SizeX)).

%!	set_virtual_camera_time(?T)
%
%	Installs the moving cameras decided at the steps of the recording since the last
%	call, up to the step of T, oldest first; at begin all are removed first.  A
%	moving camera stays where it was last put.

set_virtual_camera_time(T) :-
	( begin(T) ->
		forall(( virtual_camera(Parent, V, _, _, _), V >= 200, V =< 299 ),
			retractall(virtual_camera(Parent, V, _, _, _))),
		retractall(virtual_camera_size(_, _, _, _)),
		retractall(moving_camera_put(_, _, _, _, _)),
		retractall(last_frame(virtual_camera, _))
	; true ),
	forall(new_frame(virtual_camera, T, T1), install_moving_cameras(T1)),
	frame_time(T, F),
	forall(moving_camera_put(Camera, Z, Zoom, X, Y), hold_person(F, Camera, Z, Zoom, X, Y)).
install_moving_cameras(T) :-
	forall(moving_virtual_camera(T, Camera, Z, Zoom, X, Y, SizeX, SizeY),
		( retractall(moving_camera_put(Camera, Z, _, _, _)),
		assertz(moving_camera_put(Camera, Z, Zoom, X, Y)),
		retractall(virtual_camera(Camera, Z, _, _, _)),
		assertz(virtual_camera(Camera, Z, Zoom, X, Y)),
		retractall(virtual_camera_size(Camera, Z, _, _)),
		assertz(virtual_camera_size(Camera, Z, SizeX, SizeY)) )).
% A moving camera shows the whole head of its person at the step of F, with the
% shoulders (a head's width to each side, half a head's height below) where its zoom
% has room for them; where the head does not fit, it zooms less.  It stays where
% it was put, moved only as far as that needs.
hold_person(F, Camera, Z, Zoom0, X0, Y0) :-
	( recent_head(F, Camera, Z, BX0, BY0, BX1, BY1),
		camera(Camera, PW, PH) ->
		held_view(PW, PH, BX0, BY0, BX1, BY1, Zoom0, X0, Y0, Zoom, X, Y),
		retractall(virtual_camera(Camera, Z, _, _, _)),
		assertz(virtual_camera(Camera, Z, Zoom, X, Y))
	; true ).

%!	recent_head(+F, +Camera, +Z, -X0, -Y0, -X1, -Y1)
%
%	The head of the person of moving id Z in Camera at the step F or, where the
%	tracker lost it for a while, the last one seen in the second before.

recent_head(F, Camera, Z, X0, Y0, X1, Y1) :-
	step(S),
	N is ceiling(1000 / S),
	between(0, N, K),
	Fk is F - K * S,
	head(Fk, Camera, _, _, _, X0, Y0, X1, Y1, P),
	person_moving_id(P, Z),
	!.

%!	held_view(+PW, +PH, +BX0, +BY0, +BX1, +BY1, +Zoom0, +X0, +Y0, -Zoom, -X, -Y)
%
%	The zoom and centre nearest to (Zoom0, X0, Y0) of a cut-out of a PW x PH
%	picture that holds the head box BX0, BY0 .. BX1, BY1, with the shoulders
%	where there is room.

held_view(PW, PH, BX0, BY0, BX1, BY1, Zoom0, X0, Y0, Zoom, X, Y) :-
	BW is max(BX1 - BX0, 1),
	BH is max(BY1 - BY0, 1),
	( Zoom0 * BW =< PW, Zoom0 * BH =< PH -> Zoom = Zoom0 ; Zoom is max(1, min(PW / BW, PH / BH)) ),
	HW is PW / Zoom / 2,
	HH is PH / Zoom / 2,
	SX0 is max(BX0 - BW, 0),
	SX1 is min(BX1 + BW, PW),
	SY1 is min(BY1 + BH / 2, PH),
	( SX1 - SX0 =< 2 * HW, SY1 - BY0 =< 2 * HH ->
		held_span(X0, SX0, SX1, HW, PW, X),
		held_span(Y0, BY0, SY1, HH, PH, Y)
	; held_span(X0, BX0, BX1, HW, PW, X),
		held_span(Y0, BY0, BY1, HH, PH, Y) ).

%!	held_span(+C, +A, +B, +Half, +Size, -X)
%
%	The centre nearest to C of a window of half size Half inside 0 .. Size that
%	holds A .. B (which fits in it).

held_span(C, A, B, Half, Size, X) :-
	Low is max(B - Half, Half),
	High is min(A + Half, Size - Half),
	X is min(max(C, Low), High).
