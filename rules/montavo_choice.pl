% Scoring the cameras, choosing one, and the explanation of a choice.

:- module(montavo_choice,
	[ evaluate_cameras/2,
	  find_best_camera/3,
	  find_best_camera/4,
	  explanation/5
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Scoring and choice
% ---------------------------------------------------------------------------

%!	evaluate_cameras(+T, -Scores)
%
%	The (Camera, Score) pairs of the cameras that score above 0 at T.

evaluate_cameras(T, Scores) :-
	( test_mode([realtime]) -> update_virtual_cameras(T) ; true ),
	( test_mode([realtime, half_realtime]) -> generate_person_activity(T) ; true ),
	cache_last_output(T),
	update_model_state(T),
	set_virtual_camera_time(T),
	findall(C, camera(C), All),
	include(has_pictures(T), All, WithPictures),
	( \+ ( member(C, WithPictures), \+ is_empty_camera(C) ) -> Cameras = All
	; Cameras = WithPictures ),
	retractall(head_mean_cache(_, _, _, _, _, _)),
	retractall(speaker_tightest_cache(_, _)),
	assertz(scoring_step(T)),
	score_cameras(Cameras, T, [], Scores),
	retractall(scoring_step(_)),
	retractall(head_mean_cache(_, _, _, _, _, _)),
	retractall(speaker_tightest_cache(_, _)),
	( garbage_collector(T) -> true ; true ).
% The host says with camera_pictures(Camera, Begin, End) that a camera shows
% pictures from Begin up to End only; a camera without the fact always does. A
% virtual camera shows its parent's pictures.
has_pictures(T, C) :-
	camera(C, _, _, _, _, Parent, _),
	( camera_pictures(Parent, Begin, End) -> T >= Begin, T < End ; true ).
% Built from the last camera enumerated to the first.
score_cameras([], _, Scores, Scores).
score_cameras([C|Cs], T, Acc, Scores) :-
	( camera_score(T, C, Score) -> score_cameras(Cs, T, [(C, Score)|Acc], Scores)
	; score_cameras(Cs, T, Acc, Scores) ).
camera_score(T, C, Score) :-
	findall(V, add_camera_rule(_, T, C, V), Vs),
	Vs \== [],
	sum_list(Vs, Sum),
	findall(M, mult_camera_rule(_, T, C, M), Ms),
	sum_product(Ms, Product),
	Score is Sum * Product,
	Score > 0.

%!	find_best_camera(+T, +Scores, -Camera)
%
%	The camera with the highest score; a tie keeps the current camera or is drawn.

find_best_camera(T, Scores, Camera) :-
	find_best_camera(T, Scores, Camera, _).

%!	find_best_camera(?T, ?Scores, ?Camera, ?How)
%
%	How: best (one camera scores highest), kept (a tie that the current camera is
%	part of) or drawn(N) (drawn at random among N tied cameras).

find_best_camera(T, Scores, Camera, How) :-
	Scores \== [],
	findall(S, member((_, S), Scores), Ss),
	max_list(Ss, Best),
	findall(C, ( member((C, S1), Scores), S1 =:= Best ), Tied),
	( Tied = [Camera] -> How = best
	; last_output_optimized(T, Current), memberchk(Current, Tied) -> Camera = Current, How = kept
	; length(Tied, N), I is random(N), nth0(I, Tied, Camera), How = drawn(N) ).

% ---------------------------------------------------------------------------
% Explanation of a decision (asked for by the host with the fact explain_decisions)
% ---------------------------------------------------------------------------

%!	explanation(?T, ?Camera, ?How, ?Scores, ?Text)
%
%	One line: the chosen camera, the additive rule that gave it most, every rule's
%	value for it, how a tie was broken, and the candidates best first.

explanation(T, Camera, How, Scores, Text) :-
	findall(V-R, add_camera_rule(R, T, Camera, V), Adds0),
	sort(0, @>=, Adds0, Adds),
	( Adds = [_-Top|_] -> true ; Top = none ),
	findall(R-M, ( mult_camera_rule(R, T, Camera, M), M =\= 1 ), Mults),
	( memberchk((Camera, Score), Scores) -> true ; Score = 0 ),
	findall(S-C, member((C, S), Scores), Pairs0),
	sort(0, @>=, Pairs0, Pairs),
	with_output_to(string(Text),
		( format("~w: camera ~w chosen by ~w (", [T, Camera, Top]),
		explain_terms(Adds, ' + '),
		forall(member(R2-M2, Mults), format(" x ~w ~4f", [R2, M2])),
		format(" = ~4f, ~w); candidates:", [Score, How]),
		explain_candidates(Pairs, ' ') )).
explain_terms([], _).
explain_terms([V-R|Rest], Separator) :-
	format("~w ~4f", [R, V]),
	forall(member(V1-R1, Rest), format("~w~w ~4f", [Separator, R1, V1])).
explain_candidates([], _).
explain_candidates([S-C|Rest], Separator) :-
	format("~w~w ~4f", [Separator, C, S]),
	explain_candidates(Rest, ', ').
